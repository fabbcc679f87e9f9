/*
 * Draws one agent's permissions as a scrolling list of rows and rebuilds it whole each time the
 * editor reports a change. The page keeps no permission data of its own: its constructor creates
 * the editor with render as the callback and starts the load, and render then shows either the
 * load state or the list. A tap runs openStates, the chosen action calls the editor, and the
 * editor calls back into render. Pointers to rows are therefore short-lived and shouldn't be kept
 * across a change.
 */
#include "app/features/agents_cloud/presentation/agent_permission_page.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/text/system_line.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_action_sheet.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/features/agents_cloud/presentation/agent_permissions_editor.h"
#include "app/features/agents_cloud/presentation/management/agent_mobile_rows.h"
#include "app/features/agents_cloud/presentation/moment_audience_block.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLabel* permissionPageHeader(const QString& text)
{
    auto* label = new QLabel(text);
    label->setContentsMargins(20, 16, 20, 6);
    label->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 12px;"));
    return label;
}

// Puts a divider between neighbours only: three rows become five children, and a single row gets
// no divider.
QWidget* permissionPageCard(const QList<QWidget*>& rows)
{
    QList<QWidget*> children;
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) children << new PanelRowDivider(16);
        children << rows[i];
    }
    auto* holder = new QWidget;
    auto* margins = new QVBoxLayout(holder);
    margins->setContentsMargins(12, 0, 12, 0);
    margins->addWidget(new SectionCard(children));
    return holder;
}

} // namespace

// Label, emphasis and saving are fixed at construction, so a change shows only through a new row,
// which the page's render makes. Any state but ask is emphasised, in weight as well as colour.
AgentPermissionStateRow::AgentPermissionStateRow(QString label, QString state, bool saving, std::function<void()> onTap,
                                                 QWidget* parent)
    : QWidget(parent), emphasised_(state != agent_permission::ask), saving_(saving), onTap_(std::move(onTap))
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(8);
    row->addWidget(new QLabel(std::move(label), this), 1);
    state_ = new QLabel(permissionStateLabel(state), this);
    state_->setObjectName(QStringLiteral("perm-state"));
    state_->setStyleSheet(QStringLiteral("color: %1; font-weight: %2;")
                              .arg((emphasised_ ? KitRoles::textPrimary(palette) : KitRoles::textSecondary(palette)).name(),
                                   emphasised_ ? QStringLiteral("600") : QStringLiteral("400")));
    row->addWidget(state_);
    row->addWidget(new PanelGlyph(PanelGlyphKind::chevronRight, KitRoles::textTertiary, 20, this));
    setCursor(Qt::PointingHandCursor);
    if (saving_) {
        // The effect covers the whole row, chevron included, and the widget takes ownership of it.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.5);
        setGraphicsEffect(dim);
    }
}

QString AgentPermissionStateRow::stateText() const { return state_->text(); }

void AgentPermissionStateRow::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // The tap counts on release and only inside the row, so a press that is dragged off the row
    // does nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || saving_) return;
    if (onTap_) onTap_();
}

AgentPermissionPage::AgentPermissionPage(ProviderContainer& scope, QString agentId, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-permission-page"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(new AgentMobileAppBar(appL10n().agentPermissionSettings(), std::move(onBack), nullptr, this));
    // The editor is made a child of the page and goes with it, so its callback can hold a plain
    // this.
    editor_ = new AgentPermissionsEditor(scope, std::move(agentId), this, [this] { render(); });
    // Comes after editor_ is assigned and the app bar is in the layout, because load() calls
    // render before it returns; render reads editor_ and adds the content below the bar.
    editor_->load();
}

// Empty during the first load and after a failed one.
const std::optional<AgentPermissions>& AgentPermissionPage::record() const { return editor_->record(); }

AgentPermissionStateRow* AgentPermissionPage::row(const QString& operation) const
{
    // Looks the row up by the object name that operationRow sets. The result is null while the
    // load state is shown or when the operation has no row, and it is replaced by the next render.
    return content_ ? content_->findChild<AgentPermissionStateRow*>(QStringLiteral("perm-row-") + operation) : nullptr;
}

void AgentPermissionPage::openStates(const QString& operation)
{
    // The record is dereferenced below, so it must be there; an operation being saved opens no
    // sheet, which also holds for callers other than the row.
    if (!editor_->record() || editor_->saving(operation)) return;
    const QString current = editor_->record()->stateOf(operation);
    QList<AppSheetAction> actions;
    // The sheet can still be open when the page and its editor are destroyed, so the actions check
    // the editor through a QPointer before they use it.
    QPointer<AgentPermissionsEditor> editor(editor_);
    for (const PermissionStateOption& o : permissionStateOptions()) {
        // Copied so that the action doesn't depend on how long the option list lives.
        const QString value = o.value;
        actions.push_back({.label = o.label,
                           .onTap = [editor, operation, value] {
                               if (editor) editor->changeState(operation, value);
                           },
                           .selected = o.value == current});
    }
    fireAndForget("agents.permission_page.states", showAppActionSheet(this, std::move(actions), operationLabel(appL10n(), operation)));
}

void AgentPermissionPage::render()
{
    if (content_) {
        // Out of the tree at once (a row may still be running the tap that got here).
        layout_->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    // A null load state means that the record is there, and buildList and operationRow rely on
    // this when they dereference it.
    if (QWidget* state = permissionLoadStateView(*editor_, this)) content_ = state;
    else content_ = buildList();
    // The stretch gives the content all the height below the app bar.
    layout_->addWidget(content_, 1);
}

// Needs a loaded record. The state and the saving flag are read once here, so the row shows the
// moment of this render.
QWidget* AgentPermissionPage::operationRow(const QString& operation)
{
    auto* row = new AgentPermissionStateRow(operationLabel(appL10n(), operation), editor_->record()->stateOf(operation),
                                            editor_->saving(operation), [this, operation] { openStates(operation); });
    row->setObjectName(QStringLiteral("perm-row-") + operation);
    return row;
}

QWidget* AgentPermissionPage::buildList()
{
    const AppLocalizations& l10n = appL10n();
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("agent-permission-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(0);

    column->addWidget(permissionPageHeader(l10n.agentPermissionGroupFriends()));
    column->addWidget(permissionPageCard({operationRow("friend.add"), operationRow("friend.accept"), operationRow("friend.remove")}));

    column->addWidget(permissionPageHeader(l10n.momentsTitle()));
    // Refers into the editor's record, which a change replaces, so the audience callback below
    // captures the editor and not this reference.
    const AgentPermissions& record = *editor_->record();
    // The publish row and the audience block share one widget, so the card sees them as a single
    // entry and puts no divider between them.
    auto* publish = new QWidget;
    auto* publishColumn = new QVBoxLayout(publish);
    publishColumn->setContentsMargins(0, 0, 0, 0);
    publishColumn->setSpacing(0);
    publishColumn->addWidget(operationRow("moment.publish"));
    QPointer<AgentPermissionsEditor> editor(editor_);
    // Whether publishing is denied and whether an audience save is running are read anew at each
    // render, so a change of moment.publish also updates this block.
    publishColumn->addWidget(new MomentAudienceBlock(record, record.stateOf("moment.publish") == agent_permission::deny,
                                                     editor_->audienceBusy(), false,
                                                     [editor](const QString& audience, bool included) {
                                                         if (editor) editor->changeAudience(audience, included);
                                                     }));
    column->addWidget(permissionPageCard({publish, operationRow("moment.comment"), operationRow("moment.delete"), operationRow("moment.react")}));

    column->addWidget(permissionPageHeader(l10n.agentPermissionGroupChats()));
    // Holds the row and its explanation as one card entry, again to keep a divider from parting
    // them.
    auto* groups = new QWidget;
    auto* groupsColumn = new QVBoxLayout(groups);
    groupsColumn->setContentsMargins(0, 0, 0, 10);
    groupsColumn->setSpacing(0);
    groupsColumn->addWidget(operationRow("group.manage"));
    auto* detail = new QLabel(l10n.agentPermissionOpGroupManageDetail());
    detail->setWordWrap(true);
    detail->setContentsMargins(16, 0, 16, 0);
    detail->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(palette.textSecondary().name()));
    groupsColumn->addWidget(detail);
    column->addWidget(permissionPageCard({groups}));

    auto* foot = new QLabel(l10n.agentPermissionAskFootnote());
    foot->setObjectName(QStringLiteral("agent-permission-footnote"));
    foot->setWordWrap(true);
    foot->setContentsMargins(20, 12, 20, 0);
    foot->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(palette.textTertiary().name()));
    column->addWidget(foot);
    // The scroll area stretches inner to the height of the viewport; this takes up the spare
    // space, so the groups stay packed at the top in a tall window.
    column->addStretch(1);
    // Called once the layout is filled, as Qt needs the layout in place for the widget to show;
    // the scroll area then owns inner.
    scroll->setWidget(inner);
    return scroll;
}
