#pragma once
// The app's switch: shows its value and reports a change (the owner sets the new value);
// without an action it is disabled; while busy a 20-pixel spinner stands in its 52 x 32 box.

#include <QWidget>

#include <functional>

class AppLoadingView;

class AppSwitch : public QWidget {
    Q_OBJECT
public:
    AppSwitch(bool value, std::function<void(bool)> onChanged, bool busy = false, QWidget* parent = nullptr);

    bool value() const { return value_; }
    bool busy() const { return busy_; }
    bool interactive() const { return onChanged_ && !busy_; }
    void setValue(bool value);
    void setBusy(bool busy);
    void setOnChanged(std::function<void(bool)> onChanged);
    // Draws (and sizes) the switch at a factor of its normal 52 x 32.
    void setScale(double scale);
    double scale() const { return scale_; }

    QColor thumbColor() const;
    QColor trackColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void sync();

    bool value_;
    std::function<void(bool)> onChanged_;
    bool busy_;
    double scale_ = 1.0;
    AppLoadingView* spinner_;
};
