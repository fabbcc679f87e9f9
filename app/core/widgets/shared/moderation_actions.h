#pragma once
// The report-or-block menu of a user's profile and the report page's address: six report
// reasons that open the operator's report page, then Block (asked first) or Unblock.
//
//   co_await showUserModerationSheet(this, ports, profile.displayName, profile.userId);

#include "platform/async/task.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

enum class ReportReason { porn, harassment, hate, violence, spam, other };
enum class ReportTargetType { user };

QString reportReasonName(ReportReason reason);
QString reportReasonLabel(ReportReason reason);
inline constexpr ReportReason kReportReasons[] = {ReportReason::porn,     ReportReason::harassment, ReportReason::hate,
                                                  ReportReason::violence, ReportReason::spam,       ReportReason::other};

// The operator's report page with the report's facts in its query, in a fixed key order.
QUrl buildReportUrl(const QString& webOrigin, const std::optional<QString>& contextId, const QString& lang, ReportReason reason,
                    const QString& reportedUserId, const std::optional<QString>& reporterId, const QString& targetId,
                    ReportTargetType targetType);

// What the menu reads and changes, handed in by the page that opens it.
struct UserModerationPorts {
    std::function<bool(const QString& userId)> isBlocked;
    std::function<Task<void>(QString userId, bool blocked)> setBlocked;
    // Opens a web address after the application's link policy.
    std::function<void(const QUrl&)> openLink;
    // The operator's web origin (a setting), the signed-in user (none when signed out) and the
    // language the application shows.
    QString webOrigin;
    std::optional<QString> reporterId;
    QString lang;
};

// Opens the report page for a reason, with the user as reported user and target.
void openReportPage(const UserModerationPorts& ports, ReportReason reason, const QString& userId);

Task<void> showUserModerationSheet(QWidget* context, UserModerationPorts ports, QString displayName, QString userId);
