#pragma once
// What the pointer does over the transcript: hover (the code block whose copy button shows,
// the media under it), clicks on a row's parts, drags that select text or scroll a wide table
// sideways, the context menu and tooltips. It keeps the hover and press state; the rows,
// their layouts and the selection stay the view's.

#include "app/features/chat/presentation/transcript/transcript_row_layout.h"
#include "platform/time/clock.h"

#include <QPoint>
#include <QString>
#include <QVariantAnimation>

#include <optional>
#include <utility>

class QContextMenuEvent;
class QHelpEvent;
class QMouseEvent;
class QWheelEvent;
class TranscriptView;

class TranscriptPointer {
public:
    static constexpr int kCopyAckMs = 1230;

    explicit TranscriptPointer(TranscriptView& view);

    bool codeCopyClickable(const QString& rowKey, int block) const;
    bool pressCodeCopy(const QString& rowKey, int block);
    void updateHover(const QPoint& pos);
    // Each is true when it took the event; else the scroll area's own handling follows.
    bool mouseMove(QMouseEvent* event);
    bool mousePress(QMouseEvent* event);
    bool mouseRelease(QMouseEvent* event);
    bool wheel(QWheelEvent* event);
    void leave();
    void contextMenu(QContextMenuEvent* event);
    void toolTip(QHelpEvent* help);
    // The hover and copy acknowledgement a row paints with.
    void decorate(const QString& rowKey, TranscriptRowPaintState& state) const;

private:
    // The row and wide table under a viewport point, and the point in row coordinates.
    std::optional<std::pair<qsizetype, int>> wideTableUnder(QPoint viewportPos, QPoint* local = nullptr);

    TranscriptView& v_;
    QString hoverKey_;
    int hoverBlock_ = -1;
    QString hoverMediaKey_;
    int hoverMedia_ = -1;
    bool hoverMediaTag_ = false;
    double copyOpacity_ = 0;
    QVariantAnimation copyFade_;
    QString ackKey_;
    int ackBlock_ = -1;
    TimerHandle ackReset_;
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressPos_;
    struct BarDrag {
        QString key;
        int table = 0;
        int startX = 0;
        int startOffset = 0;
    };
    std::optional<BarDrag> barDrag_;
};
