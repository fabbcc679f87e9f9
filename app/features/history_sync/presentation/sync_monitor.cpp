/*
 * Shows the first listed chat-data activity as a card inside a modal, or an empty state when
 * nothing is listed. SyncMonitorBody listens to the activity list, the chat list and the archive
 * export task; a change in one of them makes it read fresh state, build a new widget and drop the
 * old one. A TaskCard is therefore a snapshot: its constructor decides which labels, buttons and
 * bar exist, and no method here updates them afterwards.
 */
#include "app/features/history_sync/presentation/sync_monitor.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/kit_progress_bar.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat_archive/logic/chat_archive_controller.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kShortIdLength = 6;

// Only a running task is titled by its kind; waiting, done and failed read the same for a sync, an
// export and an import. The final return covers a value outside the enumerators.
QString statusHeader(const SyncActivity& a)
{
    const AppLocalizations& l10n = appL10n();
    switch (a.status) {
    case SyncActivityStatus::waiting: return l10n.syncStatusWaiting();
    case SyncActivityStatus::running:
        switch (a.kind) {
        case SyncActivityKind::historySync: return l10n.syncStatusRunning();
        case SyncActivityKind::archiveExport: return l10n.archiveExportTitle();
        case SyncActivityKind::archiveImport: return l10n.archiveImportingTitle();
        }
        break;
    case SyncActivityStatus::done: return l10n.syncStatusDone();
    case SyncActivityStatus::error: return l10n.syncStatusError();
    }
    return QString();
}

// Media and packing are tested first, so the current chat title can appear beside the text phase
// label but not during those two.
std::optional<QString> exportPhaseLabel(const ArchiveTaskState& task)
{
    const AppLocalizations& l10n = appL10n();
    if (task.exportPhase == ArchiveExportPhase::media) return l10n.archivePhaseMedia();
    if (task.exportPhase == ArchiveExportPhase::packing) return l10n.archivePhasePacking();
    if (!task.currentTitle.isEmpty()) return l10n.archivePhaseText() + QStringLiteral(" · ") + task.currentTitle;
    return l10n.archivePhaseText();
}

QLabel* lineLabel(const QString& text, const QColor& colour, QWidget* parent, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Chat titles and error texts reach these labels; left to detect the format itself, QLabel
    // would render markup found in them.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(colour.name()));
    return label;
}

} // namespace

// The search ends at the first chat with this id, even a nameless one, and then falls to the
// shortened id: "conv-123456789" gives "456789", while "c-42" is short enough to show whole.
QString syncMonitorChatName(const QString& chatId, const ChatListState& list)
{
    for (const Chat& c : list.items) {
        if (c.id != chatId) continue;
        if (!c.title.isEmpty()) return c.title;
        if (c.peer && !c.peer->nickname.isEmpty()) return c.peer->nickname;
        break;
    }
    return appL10n().syncMonitorUnnamedConversation(chatId.size() > kShortIdLength ? chatId.right(kShortIdLength) : chatId);
}

TaskCard::TaskCard(Content content, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sync-task-card"));
    const AppPalette& p = AppPaletteContext::palette(parent);
    const AppLocalizations& l10n = appL10n();
    const SyncActivity& a = content.activity;
    const bool active = a.status == SyncActivityStatus::waiting || a.status == SyncActivityStatus::running;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto* headerRow = new QHBoxLayout();
    header_ = new QLabel(statusHeader(a), this);
    header_->setObjectName(QStringLiteral("sync-task-header"));
    header_->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;")
                               .arg((a.status == SyncActivityStatus::error ? KitRoles::danger(p) : KitRoles::textPrimary(p)).name()));
    headerRow->addWidget(header_, 1);
    if (active && a.onCancel) {
        auto* cancel = AppButton::ghost(QStringLiteral("\u2715"), a.onCancel, {.neutral = true, .size = AppButtonSize::small});
        cancel->setObjectName(QStringLiteral("sync-task-cancel"));
        cancel->setToolTip(l10n.commonCancel());
        cancel_ = cancel;
        headerRow->addWidget(cancel);
    }
    if (a.status == SyncActivityStatus::error) {
        // Archive tasks have no retry: the button shows, disabled.
        retry_ = AppButton::ghost(l10n.commonRetry(), content.onRetry, {.size = AppButtonSize::small});
        retry_->setObjectName(QStringLiteral("sync-task-retry"));
        headerRow->addWidget(retry_);
    }
    // The buttons were created without a parent; adding headerRow to the card's own layout makes
    // the card their parent and owner.
    column->addLayout(headerRow);
    if (a.status == SyncActivityStatus::error && content.error && !content.error->isEmpty()) {
        error_ = lineLabel(*content.error, KitRoles::textSecondary(p), this, "sync-task-error");
        error_->setWordWrap(true);
        column->addWidget(error_);
    }
    // A done or failed card ends here, so bar_, line_ and count_ stay null, which their accessors
    // have to allow for.
    if (!active) return;
    std::optional<double> fraction = a.progress;
    // A reported progress wins; otherwise the share comes from the counts, 30 of 120 giving 0.25
    // and 130 of 120 capped at 1.0. A total below 1 leaves the fraction empty and avoids dividing
    // by zero.
    if (!fraction && a.total && *a.total >= 1) fraction = std::min(1.0, static_cast<double>(a.done) / *a.total);
    bar_ = new KitProgressBar(fraction, this);
    bar_->setFixedHeight(4);
    column->addWidget(bar_);
    auto* under = new QHBoxLayout();
    under->setSpacing(8);
    QString lineText;
    QString countText;
    // The detail outranks the chat name, so an archive task that also carries a chat id still
    // shows its archive text. With neither of them there is no count, even if the total is known.
    if (content.detail) {
        lineText = *content.detail;
        if (a.total && *a.total > 0) countText = QStringLiteral("%1 / %2").arg(a.done).arg(*a.total);
    } else if (content.displayName) {
        lineText = l10n.syncMonitorCurrent(*content.displayName);
        if (a.total) countText = l10n.syncMonitorCount(a.done, *a.total);
    }
    if (!lineText.isEmpty()) {
        line_ = lineLabel(lineText, KitRoles::textSecondary(p), this, "sync-task-line");
        // Ignoring the size hint keeps a long chat title from widening the card; the label takes
        // the width the count leaves over.
        line_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        under->addWidget(line_, 1);
    }
    if (!countText.isEmpty()) {
        count_ = lineLabel(countText, KitRoles::textTertiary(p), this, "sync-task-count");
        under->addWidget(count_);
    }
    column->addLayout(under);
}

QString TaskCard::header() const { return header_->text(); }
QString TaskCard::line() const { return line_ ? line_->text() : QString(); }
QString TaskCard::countText() const { return count_ ? count_->text() : QString(); }
QString TaskCard::errorText() const { return error_ ? error_->text() : QString(); }

SyncMonitorBody::SyncMonitorBody(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("sync-monitor-body"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    setMinimumWidth(380);
    // The callbacks discard the value they receive, because rebuild reads the providers itself and
    // gives the same result whichever source fired. The container is held by reference and must
    // outlive this widget.
    subs_.push_back(scope_.listen(activeSyncActivitiesProvider, [this](const QList<SyncActivity>&) { rebuild(); }));
    subs_.push_back(scope_.listen(chatListProvider, [this](const ChatListState&) { rebuild(); }));
    subs_.push_back(scope_.listen(chatArchiveExportControllerProvider, [this](const ArchiveTaskState&) { rebuild(); }));
    rebuild();
}

TaskCard* SyncMonitorBody::card() const { return qobject_cast<TaskCard*>(current_); }

void SyncMonitorBody::rebuild()
{
    const QList<SyncActivity> activities = scope_.read(activeSyncActivitiesProvider);
    QWidget* next = nullptr;
    if (activities.isEmpty()) {
        next = new EmptyState(kitIcon(KitIcon::checkCircle), appL10n().syncMonitorEmptyDone(), std::nullopt, {}, this);
        next->setObjectName(QStringLiteral("sync-monitor-empty"));
    } else {
        const SyncActivity& a = activities.front();
        TaskCard::Content content{a, std::nullopt, std::nullopt, a.error, a.onRetry};
        if (a.chatId) content.displayName = syncMonitorChatName(*a.chatId, scope_.read(chatListProvider));
        if (a.kind == SyncActivityKind::archiveImport) content.detail = appL10n().archiveImportingTitle();
        if (a.kind == SyncActivityKind::archiveExport) content.detail = exportPhaseLabel(scope_.read(chatArchiveExportControllerProvider));
        next = new TaskCard(std::move(content), this);
    }
    // deleteLater and not delete: cancelling or retrying from the old card can change the activity
    // list and lead here while that card's button is still handling its click.
    if (current_) current_->deleteLater();
    current_ = next;
    layout()->addWidget(next);
    // The first rebuild runs in the constructor, before openSyncMonitor hands the body to a sheet,
    // so the lookup has to tolerate finding none.
    if (DesktopModalSheet* sheet = DesktopModalSheet::of(this)) sheet->updateGeometry();
}

void openSyncMonitor(ProviderContainer& scope, QWidget* context)
{
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would belong to the temporary lambda, which is gone once this statement ends, while the
    // modal may still be open.
    fireAndForget("history_sync.monitor", [](QWidget* content, QPointer<QWidget> context) -> Task<void> {
        if (!context) co_return;
        co_await DesktopModalSheet::show(context, content, appL10n().syncMonitorTitle(),
                                         {.size = DesktopModalSize::compact, .adaptiveHeight = true});
    }(new SyncMonitorBody(scope), QPointer<QWidget>(context)));
}
