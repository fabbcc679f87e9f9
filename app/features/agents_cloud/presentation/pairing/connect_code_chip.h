#pragma once
// The bare connect code, large and spaced, in a rounded box; a click copies it and runs the
// callback.

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;

class ConnectCodeChip : public QFrame {
    Q_OBJECT
public:
    ConnectCodeChip(QString code, std::function<void()> onCopied, QWidget* parent = nullptr);
    QString code() const { return code_; }
    void copy();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString code_;
    std::function<void()> onCopied_;
};
