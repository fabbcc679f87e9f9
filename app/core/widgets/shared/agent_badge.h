#pragma once
// The small label next to agent names, in its desktop form on every platform: accent text on
// the accent tint, corners of 8.

#include <QPainter>
#include <QWidget>

class AppPalette;

class AgentBadge : public QWidget {
    Q_OBJECT
public:
    explicit AgentBadge(QString label, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    QSize sizeHint() const override;
    // The same badge drawn into a painted row (the transcript's cards).
    static QSize sizeFor(const QString& label);
    static void paintBadge(QPainter& p, const QRectF& box, const QString& label, const AppPalette& palette);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static QFont font();
    QString label_;
};
