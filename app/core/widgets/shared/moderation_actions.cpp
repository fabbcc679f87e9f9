/*
 * Offers reporting and blocking for one user and builds the address a report opens. The menu reads
 * the block state once, then lists one entry for each reason and a last one that reverses that
 * state. A reason goes through openReportPage() to buildReportUrl() and out by the caller's link
 * port. The block entry starts a detached coroutine that confirms, stores the change and shows a
 * message.
 */
#include "app/core/widgets/shared/moderation_actions.h"

#include "app/core/widgets/shared/app_action_sheet.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QPointer>
#include <QStringList>

// The fixed word sent in the report address, the same in every language; reportReasonLabel() gives
// the translated text for the menu.
QString reportReasonName(ReportReason reason)
{
    switch (reason) {
    case ReportReason::porn: return QStringLiteral("porn");
    case ReportReason::harassment: return QStringLiteral("harassment");
    case ReportReason::hate: return QStringLiteral("hate");
    case ReportReason::violence: return QStringLiteral("violence");
    case ReportReason::spam: return QStringLiteral("spam");
    // Leaves the switch for the return below, which thus also covers a value outside the enum.
    case ReportReason::other: break;
    }
    return QStringLiteral("other");
}

QString reportReasonLabel(ReportReason reason)
{
    const AppLocalizations& l10n = appL10n();
    switch (reason) {
    case ReportReason::porn: return l10n.reportReasonPorn();
    case ReportReason::harassment: return l10n.reportReasonHarassment();
    case ReportReason::hate: return l10n.reportReasonHate();
    case ReportReason::violence: return l10n.reportReasonViolence();
    case ReportReason::spam: return l10n.reportReasonSpam();
    case ReportReason::other: break;
    }
    return l10n.reportReasonOther();
}

QUrl buildReportUrl(const QString& webOrigin, const std::optional<QString>& contextId, const QString& lang, ReportReason reason,
                    const QString& reportedUserId, const std::optional<QString>& reporterId, const QString& targetId,
                    ReportTargetType)
{
    QUrl url(webOrigin);
    // Keeps a path the origin may already have and avoids a double slash: "/base/" and "/base"
    // both give "/base/halvorn/report".
    url.setPath(url.path().endsWith('/') ? url.path() + "halvorn/report" : url.path() + "/halvorn/report");
    // Every value percent-encoded as UTF-8, '+' and '&' included, so the page decodes it unchanged.
    QStringList query;
    // For example "a+b&c" becomes "a%2Bb%26c". Keys are added as they are, so they must need no
    // encoding.
    auto add = [&query](const QString& key, const QString& value) {
        query.append(key + '=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("type", "user");
    add("target_id", targetId);
    // Optional facts are left out when empty, not sent as empty values; type, target_id and reason
    // are in each address.
    if (!reportedUserId.isEmpty()) add("reported_user", reportedUserId);
    if (reporterId && !reporterId->isEmpty()) add("reporter", *reporterId);
    if (contextId && !contextId->isEmpty()) add("context_id", *contextId);
    add("reason", reportReasonName(reason));
    if (!lang.isEmpty()) add("lang", lang);
    // The values are already encoded, so the query is parsed strictly, without Qt's tolerant
    // correction.
    url.setQuery(query.join('&'), QUrl::StrictMode);
    return url;
}

void openReportPage(const UserModerationPorts& ports, ReportReason reason, const QString& userId)
{
    // Without a link port, choosing a reason does nothing.
    if (!ports.openLink) return;
    ports.openLink(buildReportUrl(ports.webOrigin, std::nullopt, ports.lang, reason, userId, ports.reporterId, userId,
                                  ReportTargetType::user));
}

namespace {

// Takes its arguments by value because it runs on after the menu entry's callback has returned.
// The page is held by a QPointer, as it can be destroyed during either wait.
Task<void> moderationChangeBlock(QPointer<QWidget> page, UserModerationPorts ports, QString userId, QString name, bool block)
{
    const AppLocalizations& l10n = appL10n();
    // Only blocking asks first; a declined dialog ends here with nothing changed. Unblocking goes
    // straight on.
    if (block) {
        const AppConfirmOptions destructive{.destructive = true};
        const bool confirmed = co_await showAppConfirmDialog(page, l10n.profileBlockConfirmTitle(name), l10n.profileBlockConfirmBody(name),
                                                             l10n.profileBlockUser(), destructive);
        if (!confirmed) co_return;
    }
    // If the port throws, the success message below is skipped.
    if (ports.setBlocked) co_await ports.setBlocked(userId, block);
    // The page may have closed meanwhile: the change is stored, but nobody is there to tell.
    if (page) showAppSnack(page, block ? l10n.profileBlocked() : l10n.profileUnblocked(), AppSnackType::success);
}

} // namespace

Task<void> showUserModerationSheet(QWidget* context, UserModerationPorts ports, QString displayName, QString userId)
{
    const AppLocalizations& l10n = appL10n();
    // Without an isBlocked port the user counts as not blocked, so the menu offers Block.
    const bool blocked = ports.isBlocked && ports.isBlocked(userId);
    // A display name that is empty or only spaces is replaced by the user id, so the dialog can
    // still name someone.
    const QString name = displayName.trimmed().isEmpty() ? userId : displayName;
    QPointer<QWidget> page(context);
    QList<AppSheetAction> actions;
    for (ReportReason reason : kReportReasons) {
        // The callbacks hold copies of the ports and the id, so they do not depend on this
        // coroutine's locals.
        actions.append({.label = reportReasonLabel(reason), .onTap = [ports, reason, userId] { openReportPage(ports, reason, userId); }});
    }
    actions.append({.label = blocked ? l10n.profileUnblockUser() : l10n.profileBlockUser(),
                    .onTap =
                        [page, ports, userId, name, blocked] {
                            // The entry's callback cannot wait, so the change runs detached. It
                            // asks for the opposite of the state read when the menu was opened.
                            fireAndForget("kit.moderation", moderationChangeBlock(page, ports, userId, name, !blocked));
                        },
                    .destructive = !blocked});
    co_await showAdaptiveActionMenu(context, std::move(actions), l10n.profileReportOrBlock());
}
