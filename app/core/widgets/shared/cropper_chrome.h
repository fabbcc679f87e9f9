#pragma once
// The avatar cropper's chrome on black: the bottom bar (rotate button or its spinner, the zoom
// pill, the confirm button or a 48-wide space keeping the pill centred) and the corner dots.

#include <QWidget>

#include <functional>

class QToolButton;
#include <QLabel>

class CropperBottomBar : public QWidget {
    Q_OBJECT
public:
    CropperBottomBar(std::function<void()> onRotate, QWidget* confirm = nullptr, QWidget* parent = nullptr);
    void setZoom(double zoom);
    void setShowZoom(bool show);
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    QString zoomText() const;
    QWidget* zoomPill() const { return pill_; }

private:
    QToolButton* rotate_;
    QLabel* pill_;
    double zoom_ = 1.0;
    bool busy_ = false;
};

// A transparent square with a white dot of half its size in the corner that faces into the
// crop area (the top-left handle has its dot at the bottom right).
class InsetCornerDot : public QWidget {
    Q_OBJECT
public:
    InsetCornerDot(int size, Qt::Corner corner, QWidget* parent = nullptr);
    QRectF dotRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int size_;
    Qt::Corner corner_;
};
