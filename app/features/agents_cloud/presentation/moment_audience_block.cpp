/*
 * Builds the block that shows and changes the audience of an agent's moments, and supplies the
 * labels of the permission states. The block draws the permissions it was constructed with and
 * keeps no copy of them. A flipped toggle goes out through the onToggle callback with the audience
 * value and its new state, and the block has no method to take in new permissions, so the owner
 * has to build it again to show them.
 */
#include "app/features/agents_cloud/presentation/moment_audience_block.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/l10n/app_localizations.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// Builds the list anew on each call, so the labels come from the localization in use at that
// moment.
QList<PermissionStateOption> permissionStateOptions()
{
    const AppLocalizations& l10n = appL10n();
    return {{agent_permission::ask, l10n.agentPermissionStateAsk()},
            {agent_permission::allow, l10n.machineChannelAssetAllow()},
            {agent_permission::deny, l10n.agentPermissionStateDeny()}};
}

// Looks the state up in the options above: agent_permission::deny gives the deny label, while a
// state that isn't among the three comes back unchanged, so it stays visible instead of turning
// blank.
QString permissionStateLabel(const QString& state)
{
    for (const PermissionStateOption& o : permissionStateOptions())
        if (o.value == state) return o.label;
    return state;
}

MomentAudienceBlock::MomentAudienceBlock(const AgentPermissions& permissions, bool inactive, bool busy, bool compact,
                                         Toggle onToggle, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("moment-audience-block"));
    const AppLocalizations& l10n = appL10n();
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(compact ? 28 : 32, 0, 0, 4);
    auto* rows = new QWidget(this);
    rows->setObjectName(QStringLiteral("moment-audience-rows"));
    // The selector by object name limits the left border to this widget; a bare border rule would
    // be inherited by the labels and rows inside it.
    rows->setStyleSheet(QStringLiteral("#moment-audience-rows { border-left: 1px solid %1; }").arg(palette.border().name()));
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(12, 4, 0, 4);
    auto* header = new QLabel(l10n.agentPermissionVisibilityNested(), rows);
    header->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 12px;"));
    column->addWidget(header);

    auto* locked = new QWidget(rows);
    locked->setObjectName(QStringLiteral("moment-audience-owner"));
    // Joins both texts into one accessible name, so a screen reader can announce the owner and the
    // locked state together.
    locked->setAccessibleName(l10n.agentPermissionAudienceOwner() + QStringLiteral(": ") + l10n.agentPermissionAudienceOwnerLocked());
    auto* lockedRow = new QHBoxLayout(locked);
    lockedRow->setContentsMargins(16, 8, 16, 8);
    lockedRow->addWidget(new QLabel(l10n.agentPermissionAudienceOwner(), locked), 1);
    auto* lockText = new QLabel(l10n.agentPermissionAudienceOwnerLocked(), locked);
    lockText->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textSecondary().name()));
    lockedRow->addWidget(lockText);
    column->addWidget(locked);

    // Builds one toggle row from the permissions and appends it to the column, so the order of the
    // calls below is the order on screen.
    auto toggleRow = [&](const QString& label, const QString& value) {
        AudienceToggleRow::Options o;
        o.label = label;
        o.value = permissions.audience.contains(value);
        // Inactive blocks input but leaves the value as stored, so an audience chosen earlier
        // still shows as chosen while posting is denied.
        o.enabled = !inactive;
        o.busy = busy;
        o.compact = compact;
        // Captures copies of the callback and the value, because the row calls this long after the
        // constructor's references are gone.
        o.onChanged = [onToggle, value](bool included) {
            if (onToggle) onToggle(value, included);
        };
        auto* row = new AudienceToggleRow(std::move(o), rows);
        row->setObjectName(QStringLiteral("audience-") + value);
        column->addWidget(row);
        return row;
    };
    ownerFriends_ = toggleRow(l10n.agentPermissionAudienceOwnerFriends(), agent_permission::audienceOwnerFriends);
    agentFriends_ = toggleRow(l10n.agentPermissionAudienceAgentFriends(), agent_permission::audienceAgentFriends);
    outer->addWidget(rows);
    if (inactive) {
        // The effect covers the rows widget with all its children, so header, locked row and
        // toggles fade together to 55 percent.
        auto* dim = new QGraphicsOpacityEffect(rows);
        dim->setOpacity(0.55);
        rows->setGraphicsEffect(dim);
        // Added to the outer layout and not to the rows, so the explanation stays at full strength
        // while the rows are dimmed.
        auto* note = new QLabel(l10n.agentPermissionVisibilityInactive(), this);
        note->setObjectName(QStringLiteral("moment-audience-inactive"));
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(palette.textTertiary().name()));
        outer->addWidget(note);
    }
}
