/*
 * Shows the chosen entries as a single row of avatar chips and reports taps on them. A tap travels
 * from the chip through its stored callback to onRemove_ with the entry's id; the strip does not
 * touch its own list at that point. The row changes once the owner passes a new list to
 * setSelected(), which discards the chips and builds them again. Since that may happen inside the
 * tap itself, old chips are hidden at once but deleted later.
 */
#include "app/core/widgets/shared/selected_targets_strip.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace {
constexpr int kTargetChipAvatar = 32;
constexpr int kTargetChipPad = 6;
constexpr int kRemoveBadgeSize = 12;

// The small close badge over a chip's top-right corner.
class TargetRemoveBadge : public QWidget {
public:
    explicit TargetRemoveBadge(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(kRemoveBadgeSize, kRemoveBadgeSize);
        // Lets a click on the badge reach the chip below, so badge and avatar act as one target.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& pal = AppPaletteContext::palette(this);
        p.setPen(QPen(KitRoles::border(pal), 1.5));
        p.setBrush(KitRoles::surface(pal));
        // The inset is half the 1.5 pen, which keeps the whole outline inside the 12-pixel widget
        // instead of clipping it at the edges.
        p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
        // The close glyph in an 8-pixel box.
        p.setPen(QPen(KitRoles::textSecondary(pal), 1.2, Qt::SolidLine, Qt::RoundCap));
        // From 3.5 to 8.5 on both axes, so the cross is centred on 6, the middle of the badge.
        const QRectF g(3.5, 3.5, 5, 5);
        p.drawLine(g.topLeft(), g.bottomRight());
        p.drawLine(g.topRight(), g.bottomLeft());
    }
};

// One chosen target: its avatar with the remove badge, a button for accessibility.
class TargetChip : public QWidget {
public:
    TargetChip(ProviderContainer& scope, const PickerEntry& entry, std::function<void()> onTap)
        : onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("targetChip"));
        setAccessibleName(appL10n().pickerRemoveTarget(entry.title));
        setCursor(Qt::PointingHandCursor);
        // 32 + 2 * 6 = 44, the same as SelectedTargetsStrip::kHeight; changing the avatar or the
        // padding means changing that height too.
        const int side = kTargetChipAvatar + 2 * kTargetChipPad;
        setFixedSize(side, side);
        auto* avatar = new PickerEntryAvatar(scope, entry, kTargetChipAvatar, this);
        avatar->move(kTargetChipPad, kTargetChipPad);
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Over the avatar's top-right corner, allowed past its edge.
        auto* badge = new TargetRemoveBadge(this);
        // x = 6 + 32 - 12 + 2 = 28 and y = 6 - 2 = 4, so the badge reaches 2 pixels past the
        // avatar's top and right edges. It still ends at x = 40, inside the 44-pixel chip, and is
        // not clipped.
        badge->move(kTargetChipPad + kTargetChipAvatar - kRemoveBadgeSize + 2, kTargetChipPad - 2);
        badge->raise();
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        // A press of another button while the left one is held clears the flag and so cancels the
        // tap.
        pressed_ = e->button() == Qt::LeftButton;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
        pressed_ = false;
        update();
        // Comes last because the callback may rebuild the strip; by now the pressed state is
        // already reset and no member is used afterwards.
        if (tap && onTap_) onTap_();
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!pressed_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(KitRoles::inkOverlay(AppPaletteContext::palette(this)));
        p.drawEllipse(rect());
    }

private:
    std::function<void()> onTap_;
    bool pressed_ = false;
};
} // namespace

// Keeps scope as a reference, so it must outlive the strip. row_ has to exist before rebuild()
// fills it.
SelectedTargetsStrip::SelectedTargetsStrip(ProviderContainer& scope, QList<PickerEntry> selected,
                                           std::function<void(const QString& id)> onRemove, QWidget* parent)
    : QWidget(parent), scope_(scope), selected_(std::move(selected)), onRemove_(std::move(onRemove))
{
    setObjectName(QStringLiteral("selectedTargetsStrip"));
    setFixedHeight(kHeight);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("background: transparent"));
    auto* content = new QWidget;
    row_ = new QHBoxLayout(content);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    rebuild();
}

void SelectedTargetsStrip::setSelected(QList<PickerEntry> selected)
{
    selected_ = std::move(selected);
    rebuild();
}

void SelectedTargetsStrip::rebuild()
{
    while (QLayoutItem* item = row_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deferred deletion leaves the old chip alive for a while, so it is hidden to keep it
            // from showing beside the new ones.
            w->hide();
            w->deleteLater(); // the tapped chip may still be on the stack
        }
        delete item;
    }
    chips_.clear();
    for (const PickerEntry& entry : selected_) {
        // Copied into the callback because entry refers into selected_, which setSelected()
        // replaces.
        const QString id = entry.id;
        auto* chip = new TargetChip(scope_, entry, [this, id] {
            if (onRemove_) onRemove_(id);
        });
        row_->addWidget(chip);
        chips_.push_back(chip);
    }
    // Takes up the spare width so that a few chips stay together at the start of the row. The next
    // rebuild removes it with the loop above, where it is the item without a widget.
    row_->addStretch(1);
}
