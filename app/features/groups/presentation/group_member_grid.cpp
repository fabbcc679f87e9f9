/*
 * Shows the members of a group as a grid of avatar tiles, followed by optional add and remove
 * tiles and a row leading to the full list. The grid asks memberGridCap() how many columns and
 * members fit its width, builds everything in one body widget and fixes its own height to match. A
 * resize replaces that body only when the column count changes. Each member tile follows its own
 * user record and redraws alone, so a loaded name does not touch the grid.
 */
#include "app/features/groups/presentation/group_member_grid.h"

#include "app/core/providers/user_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/groups/logic/group_member_layout.h"
#include "app/features/groups/presentation/group_page_support.h"
#include "app/l10n/app_localizations.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kGridTileWidth = 96;
constexpr int kGridSpacing = 8;
constexpr int kGridAvatar = 48;

// A round tile with a plus or minus, as the grid's add and remove tiles.
class GroupGridActionTile : public QWidget {
public:
    GroupGridActionTile(QString glyph, std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), glyph_(std::move(glyph)), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        // Dividing the width by 0.85 makes tiles taller than wide: 96 gives 112 after truncation.
        // GroupInfoMemberGrid::rebuild() later sets the size again for the actual width.
        setFixedSize(kGridTileWidth, int(kGridTileWidth / 0.85));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& pal = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The circle starts at 0.5 and is 47 high, so its one pixel outline fills 0 to 48
        // vertically, the height of a member's avatar. The width is read on painting because the
        // grid may have narrowed the tile.
        const QRectF circle((width() - kGridAvatar) / 2.0, 0.5, kGridAvatar - 1, kGridAvatar - 1);
        p.setPen(QPen(pal.color(PaletteRole::border), 1));
        p.setBrush(pal.color(PaletteRole::surface));
        p.drawEllipse(circle);
        p.setPen(QPen(pal.color(PaletteRole::textSecondary), 2));
        const QPointF c = circle.center();
        p.drawLine(QPointF(c.x() - 7, c.y()), QPointF(c.x() + 7, c.y()));
        // The horizontal stroke is always drawn, so any glyph other than "+" appears as a minus.
        if (glyph_ == QStringLiteral("+")) p.drawLine(QPointF(c.x(), c.y() - 7), QPointF(c.x(), c.y() + 7));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget that got the press, even with the pointer elsewhere.
        // The position check lets the user drag off the tile to cancel.
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && onTap_) onTap_();
    }

private:
    QString glyph_;
    std::function<void()> onTap_;
};

class GroupViewAllRow : public QWidget {
public:
    GroupViewAllRow(int count, std::function<void()> onTap, QWidget* parent = nullptr) : QWidget(parent), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("member-grid-view-all"));
        setMinimumHeight(44);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->addStretch();
        // The count is that of the whole group, not of the members left out of the grid.
        auto* label = new GroupTextLabel(appL10n().chatGroupViewAllMembers(count) + QStringLiteral("  \u203A"),
                                         AppTextStyles::bodySmall(), PaletteRole::textSecondary, this);
        QFont f = label->font();
        f.setWeight(QFont::Medium);
        label->setFont(f);
        row->addWidget(label);
        row->addStretch();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};

} // namespace

GroupMemberTile::GroupMemberTile(ProviderContainer& scope, ConversationParticipant participant, std::function<void()> onTap,
                                 QWidget* parent)
    : QWidget(parent), scope_(scope), participant_(std::move(participant)), onTap_(std::move(onTap))
{
    setFixedSize(kGridTileWidth, int(kGridTileWidth / 0.85));
    setCursor(Qt::PointingHandCursor);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    const QString id = participant_.userId;
    // Both listeners lead to the same rebuild(), which reads both providers afresh, so the order
    // in which they report does not matter.
    subs_.push_back(scope_.listen(userPeerProvider(id), [this](const AsyncValue<SessionPeer>&) { rebuild(); }, false));
    subs_.push_back(scope_.listen(userGoneProvider(id), [this](const bool&) { rebuild(); }, false));
    rebuild();
}

// Returns the text as displayed, which may be shortened with an ellipsis, and an empty string
// while the record is loading.
QString GroupMemberTile::shownName() const { return name_ ? name_->text() : QString(); }
QString GroupMemberTile::roleText() const { return role_ ? role_->text() : QString(); }

void GroupMemberTile::rebuild()
{
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    // The loop also takes out the spacings and the stretch, which have no widget.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // The old labels are about to be deleted; clearing the pointers keeps shownName() and
    // roleText() from reading them when the new content has none.
    name_ = nullptr;
    role_ = nullptr;
    const AsyncValue<SessionPeer> peer = scope_.read(userPeerProvider(participant_.userId));
    gone_ = scope_.read(userGoneProvider(participant_.userId));
    const SessionPeer* record = peer.valueOrNull();
    // A failed lookup does not count as loading. It gets a "?" avatar and the general fallback
    // name instead of a skeleton that would never go away.
    loading_ = !record && !peer.hasError();
    if (loading_) {
        column_->addWidget(new SkeletonBox(kGridAvatar, kGridAvatar, kGridAvatar / 2, this), 0, Qt::AlignHCenter);
        column_->addSpacing(8);
        column_->addWidget(new SkeletonBox(40, 12, 8, this), 0, Qt::AlignHCenter);
    } else {
        // A record with an empty name also gets "?", but only for the avatar; the label is worked
        // out separately from the group nickname and the record's name.
        avatarName_ = record && !record->name.isEmpty() ? record->name : QStringLiteral("?");
        UnifiedAvatarOptions options{.name = avatarName_, .agent = record && record->type == QStringLiteral("agent"),
                               .size = kGridAvatar, .avatarUrl = record ? record->avatarUrl : QString(), .gone = gone_,
                               .toneKey = participant_.userId};
        column_->addWidget(new UnifiedAvatar(scope_, options, this), 0, Qt::AlignHCenter);
        column_->addSpacing(8);
        const QString text = record ? memberShownName(participant_.groupNickname, record->name)
                                    : appL10n().chatMentionUserFallback();
        name_ = new GroupTextLabel(text, AppTextStyles::labelSmall(), PaletteRole::textSecondary, this);
        name_->setAlignment(Qt::AlignHCenter);
        name_->setText(name_->fontMetrics().elidedText(text, Qt::ElideRight, kGridTileWidth));
        // The tooltip carries the full name, as the label may have been cut.
        name_->setToolTip(text);
        column_->addWidget(name_);
    }
    // The role comes from the participant, not from the user record, so it already shows under the
    // skeleton.
    if (const std::optional<QString> label = groupRoleLabel(participant_.role)) {
        column_->addSpacing(4);
        role_ = new GroupTextLabel(*label, AppTextStyles::labelSmall(), groupRoleColour(participant_.role), this);
        QFont f = role_->font();
        f.setWeight(QFont::Medium);
        role_->setFont(f);
        role_->setAlignment(Qt::AlignHCenter);
        column_->addWidget(role_);
    }
    column_->addStretch();
}

void GroupMemberTile::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && onTap_) onTap_();
}

GroupInfoMemberGrid::GroupInfoMemberGrid(ProviderContainer& scope, GroupInfoMemberGridInputs inputs, QWidget* parent)
    : QWidget(parent), scope_(scope), inputs_(std::move(inputs))
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The columns follow the offered width, so the tiles must not widen the grid.
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    // Ignored lets the parent set the width regardless of the tiles, while the height is the one
    // rebuild() fixes.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // No layout has run yet, so this width is provisional; resizeEvent() corrects the columns once
    // the real one is known.
    rebuild(width() > 0 ? width() : 300);
}

void GroupInfoMemberGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const MemberGridCap cap = memberGridCap(width(), int(inputs_.participants.size()), inputs_.showAdd, inputs_.showRemove);
    // Comparing columns also ends the recursion: rebuild() changes the height, which can cause
    // another resize, but by then columns_ matches the width.
    if (cap.columns != columns_) rebuild(width());
}

void GroupInfoMemberGrid::rebuild(int width)
{
    // The old body takes its tiles along, so every pointer into it is cleared before the new one
    // is built. Deletion is deferred because a tap or resize may still be in progress.
    if (body_) body_->deleteLater();
    tiles_.clear();
    add_ = remove_ = viewAll_ = nullptr;
    const MemberGridCap cap = memberGridCap(width, int(inputs_.participants.size()), inputs_.showAdd, inputs_.showRemove);
    columns_ = cap.columns;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout;
    grid->setSpacing(kGridSpacing);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QList<QWidget*> cells;
    for (int i = 0; i < cap.shownMembers; ++i) {
        const ConversationParticipant p = inputs_.participants[i];
        // The participant is copied into the callback, so the tap reports the person this tile was
        // built for.
        auto* tile = new GroupMemberTile(scope_, p, [this, p] { if (inputs_.onMemberTap) inputs_.onMemberTap(p); }, body_);
        tiles_.append(tile);
        cells.append(tile);
    }
    if (inputs_.showAdd) {
        add_ = new GroupGridActionTile(QStringLiteral("+"), [this] { if (inputs_.onAdd) inputs_.onAdd(); }, body_);
        add_->setObjectName(QStringLiteral("member-grid-add-tile"));
        cells.append(add_);
    }
    if (inputs_.showRemove) {
        remove_ = new GroupGridActionTile(QStringLiteral("-"), [this] { if (inputs_.onRemove) inputs_.onRemove(); }, body_);
        remove_->setObjectName(QStringLiteral("member-grid-remove-tile"));
        cells.append(remove_);
    }
    // Tiles shrink to the offered width when less than 96 per column is left.
    const int tileWidth = std::clamp((width - kGridSpacing * (columns_ - 1)) / columns_, 40, kGridTileWidth);
    // Cells fill row by row: with three columns, cell 4 goes to row 1, column 1. At a width of 300
    // those columns give (300 - 16) / 3 = 94 per tile and a height of 110.
    for (int i = 0; i < cells.size(); ++i) {
        cells[i]->setFixedSize(tileWidth, int(tileWidth / 0.85));
        grid->addWidget(cells[i], i / columns_, i % columns_);
    }
    column->addLayout(grid);
    // Rounds up to whole rows: seven cells in three columns give (7 + 2) / 3 = 3. With tiles 110
    // high, the height is 3 * 110 + 2 * 8 = 346. The tile height is truncated exactly as for the
    // cells, so the sum matches them.
    const int rows = (int(cells.size()) + columns_ - 1) / columns_;
    int height = rows * int(tileWidth / 0.85) + std::max(0, rows - 1) * kGridSpacing;
    if (cap.viewAll) {
        // 44 is the minimum height of GroupViewAllRow and must change together with it; the
        // spacing is the gap the column puts between grid and row.
        height += 44 + column->spacing();
        viewAll_ = new GroupViewAllRow(int(inputs_.participants.size()), [this] { if (inputs_.onViewAll) inputs_.onViewAll(); }, body_);
        column->addWidget(viewAll_);
    }
    layout_->addWidget(body_);
    // The layout imposes no size of its own, so without this the parent would not learn how much
    // height the rows need.
    setFixedHeight(height);
}
