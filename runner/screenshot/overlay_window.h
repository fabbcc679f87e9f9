#pragma once
// The capture's one window: a frameless, override-redirect window over the whole virtual
// screen that shows the frozen picture dimmed, grabs keyboard and pointer, and lets the user
// click a window or drag a region, adjust it with handles, draw on it from the toolbar and end
// the capture. Every ending goes out through the action handler (id, argument); the window
// itself sends nothing and is deleted by its owner.

#include "platform/time/clock.h"
#include "runner/screenshot/annotation_strokes.h"
#include "runner/screenshot/annotation_toolbar.h"
#include "runner/screenshot/screenshot_settings.h"
#include "runner/screenshot/selection_rules.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

// What a capture froze, in the overlay's logical coordinates (the virtual screen's top-left
// is 0, 0); the pictures are in device pixels.
struct FrozenCapture {
    QRect virtualScreen;  // logical, desktop coordinates
    qreal pixelRatio = 1; // device pixels per logical pixel
    QImage shown;
    QImage other;          // the picture with the main window, when it was left out
    bool appHidden = false;
    QList<QRect> windows;  // topmost first
    int appIndex = -1;     // the main window in `windows`
};

enum class OverlayStage { Choosing, Dragging, Selected, Resizing, Annotating };

class OverlayWindow : public QWidget {
public:
    using ActionHandler = std::function<void(const QString& id, const QString& argument)>;

    OverlayWindow(FrozenCapture capture, ScreenshotLabels labels, QList<ScreenshotDirective> directives,
                  bool sendToCurrent, ActionHandler onAction);
    ~OverlayWindow() override;

    // Shows the window over the virtual screen, takes keyboard and pointer, and highlights the
    // window under the pointer.
    void open();

    OverlayStage stage() const { return stage_; }
    QRect selection() const { return selection_; }
    QRect hoverRect() const { return hover_; }
    bool appHidden() const { return capture_.appHidden; }
    // The highlighted window is the main window left out of the picture (its hint shows).
    bool hoverIsHiddenApp() const { return hoverIsHiddenApp_; }
    const QList<AnnotationStroke>& strokes() const { return strokes_; }
    const QList<ToolbarItem>& toolbar() const { return items_; }
    QRect toolbarRect() const { return bar_; }
    AnnotationTool tool() const { return tool_; }
    // The selection of the shown picture with its strokes, in device pixels; null when empty.
    QImage composeSelection() const;
    // Swaps in the picture with or without the main window (a capture that left it out only).
    void toggleAppWindow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onMouseDown(QPoint p);
    void onMouseMove(QPoint p);
    void onMouseUp(QPoint p);
    void onRightButton();
    void hoverAt(QPoint p);
    void toolbarHover(QPoint p);
    void onToolbarItem(const ToolbarItem& item);
    void showMoreMenu(const ToolbarItem& item);
    void rebuildToolbar();
    // No toolbar and no tooltip, hovered or pending.
    void clearToolbar();
    void backToChoosing();
    void undo();
    void run(const QString& id, const QString& argument = QString());
    void buildDimmed();
    // The kept strokes over the region's picture, drawn once; false where the window's pixel
    // grid does not line up with the region (the strokes are then drawn on every paint).
    bool refreshStrokeLayer(const QRect& region);
    int itemAt(QPoint p) const;
    QRect workAreaFor(const QRect& r) const;
    QSize screenSize() const { return capture_.virtualScreen.size(); }
    QRect devicePart(const QRect& r) const { return scaledRect(r, capture_.pixelRatio); }
    void drawChrome(QPainter& p, const QRect& region);
    void drawLabelBox(QPainter& p, const QRect& against, const QString& text, const QColor& fill, const QColor& ink);
    // Over the highlighted frame of the main window left out.
    void drawSelfHint(QPainter& p, const QRect& app);
    void drawTooltip(QPainter& p);

    FrozenCapture capture_;
    ScreenshotLabels labels_;
    QList<ScreenshotDirective> directives_;
    bool sendToCurrent_;
    ActionHandler onAction_;
    QImage dimmed_;
    // The region's picture with the strokes it holds, in the window's device pixels.
    QImage strokeLayer_;
    QRect layerRegion_;
    qint64 layerPicture_ = 0;
    QList<AnnotationStroke> layerStrokes_;

    OverlayStage stage_ = OverlayStage::Choosing;
    AnnotationTool tool_ = AnnotationTool::None;
    InkColour ink_ = InkColour::Red;
    QPoint anchor_, corner_; // the selection's corners as dragged
    QRect selection_;
    QRect hover_;
    bool hoverIsHiddenApp_ = false;
    ResizeHandle handle_ = ResizeHandle::None;
    QRect resizeStart_;
    bool pressPending_ = false;
    QPoint press_;
    bool drawing_ = false;
    QList<AnnotationStroke> strokes_;
    QList<ToolbarItem> items_;
    QRect bar_;
    bool toolbarAbove_ = false;
    int hovered_ = -1;
    bool tooltipVisible_ = false;
    TimerHandle tooltipTimer_;
    bool ended_ = false;
};
