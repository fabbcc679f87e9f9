#pragma once
// The runner's image viewer: a top-level window that shows one picture from a local file, with a
// toolbar of actions, previous/next arrows, zoom by wheel (from the fitted scale to 8x around the
// pointer), panning by drag, animated GIFs and copy to the clipboard. It never fetches and never picks another picture by itself: it reports what
// the user chose and waits for the next open().
//
//   window->open({.localPath = path, .fileName = "a.jpg", .title = "a.jpg · 2/5", .navPrev = true});
//   connect(window, &ImageViewerWindow::navigateRequested, ...);

#ifndef Q_MOC_RUN
#include "platform/time/clock.h"
#endif

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <vector>

struct ImageViewerRequest {
    QString remoteUrl; // handed back with actions, never loaded
    QString localPath; // the file shown
    QString fileName;
    QString title;
    bool dark = false;
    bool navPrev = false;
    bool navNext = false;
    QString forwardLabel;
    QString downloadLabel;
    QString scanQrLabel; // empty: no scan button or entry
    QString openExternalLabel;
    QString copyLabel; // empty keeps the earlier text
    QString prevLabel;
    QString nextLabel;
};

class ImageViewerWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kToolbarHeight = 40;
    static constexpr int kButtonWidth = 36;
    static constexpr int kButtonGap = 2;
    static constexpr int kRightMargin = 8;
    static constexpr int kArrowDiameter = 36;
    static constexpr int kArrowInset = 16;
    static constexpr double kMaxScale = 8.0;

    explicit ImageViewerWindow(QWidget* parent = nullptr);
    ~ImageViewerWindow() override;

    void open(const ImageViewerRequest& request);
    // Hides the window and forgets the picture; labels, name and geometry stay.
    void closeViewer();

    // What is shown (tests and the host read these).
    double scale() const { return scale_; }
    QPointF offset() const { return offset_; }
    QSize pictureSize() const { return frames_.empty() ? QSize() : frames_.front().size(); }
    int frameCount() const { return static_cast<int>(frames_.size()); }
    int currentFrame() const { return frame_; }
    const std::vector<int>& frameDelays() const { return delays_; }
    QString fileName() const { return fileName_; }
    QStringList toolbarActions() const;
    QString toolbarLabel(int index) const;
    QRect toolbarButtonRect(int index) const;
    QRect arrowRect(int which) const; // 0 previous, 1 next; empty when not offered
    // The image put on the clipboard by "copy": the current frame over white.
    QImage copyImage() const;

signals:
    // "forward", "download", "scanQr" or "openInSystem", only while something is shown.
    void actionRequested(const QString& action, const QString& remoteUrl, const QString& localPath, const QString& fileName);
    void navigateRequested(int delta);
    void copied();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Button {
        QString action;
        QString label;
    };
    std::vector<Button> buttons() const;
    std::vector<QRect> buttonRects() const;
    int hitTestToolbar(QPointF point) const;
    int hitTestArrow(QPointF point) const;
    void loadImageFile(const QString& path);
    void fitToWindow();
    void clampOffset();
    void scheduleFrame();
    void sendAction(const QString& action);
    void sendNavigate(int delta);
    void showTooltip(int button);
    void paintGlyph(QPainter& p, const QString& action, const QRectF& box, const QColor& color) const;

    QString remoteUrl_;
    QString localPath_;
    QString fileName_;
    bool dark_ = false;
    bool navPrev_ = false;
    bool navNext_ = false;
    QString forwardLabel_;
    QString downloadLabel_;
    QString scanQrLabel_;
    QString openExternalLabel_;
    QString copyLabel_;
    QString prevLabel_;
    QString nextLabel_;

    std::vector<QImage> frames_;
    std::vector<int> delays_;
    int frame_ = 0;
    TimerHandle frameTimer_;

    double scale_ = 1.0;
    double fittedScale_ = 1.0;
    QPointF offset_;
    bool dragging_ = false;
    QPointF lastDrag_;
    int hoveredButton_ = -1;
    int hoveredArrow_ = -1;
};
