#pragma once
// The searchable popup from which the phone page picks a dialling prefix: below its control,
// or above it when below is short and above has more room, 12 px from the window's edges.
// Esc or a click outside closes it without a choice.
//
//   std::optional<DialCode> picked = co_await showDialPicker(dialButton, current, codes);

#include "app/core/widgets/shared/kit_motion.h"
#include "app/features/auth/data/dial_codes.h"
#include "platform/async/task.h"

#include <QRect>
#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QLineEdit;
class QVBoxLayout;
class QScrollArea;

struct DialPickerPlacement {
    bool upward = false;
    int maxHeight = 0;
    bool operator==(const DialPickerPlacement&) const = default;
};

inline constexpr int kDialPickerGap = 4;
inline constexpr int kDialPickerMargin = 12;
inline constexpr int kDialPickerWidth = 240;
inline constexpr int kDialRowHeight = 32;
inline constexpr int kDialPickerEntranceMs = 150;

// Direction and height limit for an anchor (in the overlay's coordinates) and a list size.
DialPickerPlacement placeDialPicker(const QRect& anchor, int overlayHeight, int codeCount);
// The card's rectangle for its size under a placement.
QRect dialPickerCardRect(const QRect& anchor, const QSize& overlay, const QSize& card, bool upward);

// Opens the picker over the anchor's window; none when dismissed or when there is no window.
Task<std::optional<DialCode>> showDialPicker(QWidget* anchor, DialCode current, QList<DialCode> codes);

// The popup itself: a barrier over the whole window holding the card.
class DialPickerOverlay : public QWidget {
    Q_OBJECT
public:
    DialPickerOverlay(QWidget* window, const QRect& anchor, DialCode current, QList<DialCode> codes);

    QLineEdit* searchField() const { return search_; }
    QWidget* card() const { return card_; }
    // The rows shown now.
    QList<DialCode> shownCodes() const { return shown_; }
    DialPickerPlacement placement() const { return placement_; }
    // 0 when it opens, 1 once the entrance has ended.
    double entrance() const { return entrance_.value(); }

signals:
    void finished(std::optional<DialCode> picked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRows();
    void layoutCard();
    void entranceStep();
    void finish(std::optional<DialCode> picked);

    QRect anchor_;
    DialCode current_;
    QList<DialCode> codes_;
    QList<DialCode> shown_;
    DialPickerPlacement placement_;
    QWidget* card_;
    QLineEdit* search_;
    QScrollArea* scroll_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QGraphicsOpacityEffect* fade_ = nullptr;
    QRect restingCard_;
    KitTween entrance_;
    bool done_ = false;
};
