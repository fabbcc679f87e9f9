#pragma once
// The small label next to agent names, in its desktop form on every platform: accent text on
// the accent tint, corners of 8.

#include <QWidget>

class AgentBadge : public QWidget {
    Q_OBJECT
public:
    explicit AgentBadge(QString label, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont font() const;
    QString label_;
};
