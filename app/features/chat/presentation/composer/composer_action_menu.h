#pragma once
// The compose action menu: the actions that are not inline, opened at a click (or, from the
// voice row, 80 px from the window's left and 200 px above its bottom); dragging a row shows
// the whole order around the inline/menu separator, and a drop stores the new layout. Five
// seconds after a drag ends the card goes back to the menu rows.

#include "app/core/widgets/shared/kit_motion.h"
#include "app/features/chat/logic/composer/composer_layout.h"
#include "app/features/chat/presentation/composer/composer_glyphs.h"
#include "platform/time/clock.h"

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

struct ComposerActionSpec {
    ComposerActionId id;
    QString label;
    QString snapChord; // shown at the end of the row; empty for none
    ComposerGlyph glyph;
    std::function<void(QPoint)> onSelected;
};

// The card's top-left corner: its bottom 8 px above the anchor, 16 px from the left, right
// and bottom edges and 24 px from the top.
QPoint composerMenuCardPosition(QSize page, QSize card, QPoint anchor);
// The anchor of the voice row's plus button within a window of that size.
QPoint composerVoiceMenuAnchor(QSize window);

class ComposerActionCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCollapseMs = 5000;

    ComposerActionCard(ProviderContainer& scope, std::vector<ComposerActionSpec> specs, QWidget* parent = nullptr);
    ~ComposerActionCard() override;

    // The shown rows in order: labels, "" for the separator, "<tail>" for the tail zone.
    QStringList shownRows() const;
    bool expanded() const { return expanded_; }
    void beginDrag(ComposerActionId id);
    void endDrag();
    // A drop of the dragged action on the zone of slot (the index in the full rows).
    void dropOn(int slot, ComposerActionId id);
    // The slot of the shown row at index i of shownRows().
    int slotOfShown(int i) const { return shownSlots_.value(i, -1); }
    void activate(ComposerActionId id, QPoint anchor);

    std::function<void()> onClose;

protected:
    void paintEvent(QPaintEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void rebuild();
    ComposerActionSet available() const;
    int slotAt(QPoint pos) const;
    void startRowDrag(ComposerActionId id, QWidget* row);

    ProviderContainer& scope_;
    std::vector<ComposerActionSpec> specs_;
    std::optional<ComposerActionId> dragged_;
    bool expanded_ = false;
    std::optional<int> hoveredSlot_;
    TimerHandle collapse_;
    QVBoxLayout* column_;
    QList<int> shownSlots_;
    QList<QWidget*> shownWidgets_;
    QStringList shownLabels_;
    ProviderSubscription layoutSub_;
};

// The card in a frameless popup placed within the window; Escape or a click outside closes it.
class ComposerActionMenu : public QWidget {
    Q_OBJECT
public:
    ComposerActionMenu(ProviderContainer& scope, std::vector<ComposerActionSpec> specs, QPoint anchorGlobal,
                       QWidget* window);
    static constexpr int kFadeMs = 150;

    ComposerActionCard* card() const { return card_; }
    void place();
    // 0 when it opens, 1 once its 150 ms fade is done.
    double openProgress() const { return fade_.value(); }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool focusNextPrevChild(bool next) override;

private:
    void showFade();
    void moveFocus(int step);

    ComposerActionCard* card_;
    QPoint anchor_;
    QPointer<QWidget> window_;
    KitTween fade_{[this] { showFade(); }};
};

// Opens the menu over context's window; the menu deletes itself when closed.
ComposerActionMenu* showComposerActionMenu(QWidget* context, std::optional<QPoint> anchorGlobal, ProviderContainer& scope,
                                           std::vector<ComposerActionSpec> specs);
