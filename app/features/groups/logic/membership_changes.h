#pragma once
// Adding or removing several people, one after the other in selection order, and the notice
// that reports the outcome.
//
//   MembershipOutcome o = co_await applyMembershipChanges(ids, [=](QString id) { return groups->addMember(chat, id); });
//   QString text = membershipNotice(MembershipChange::add, o);

#include "platform/async/task.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>

enum class MembershipChange { add, remove };

struct MembershipFailure {
    QString userId;
    std::exception_ptr error;
};

struct MembershipOutcome {
    QList<QString> done;
    QList<MembershipFailure> failures;
};

// Each id in turn; a failure is recorded and the loop goes on. Never throws.
Task<MembershipOutcome> applyMembershipChanges(QList<QString> ids, std::function<Task<void>(QString userId)> change);

// The reason of a failure: the service's text; else the generic error (add) or "Couldn't remove".
QString membershipFailureReason(MembershipChange kind, const std::exception_ptr& error);
// The success or failure text of an outcome (success when nothing failed).
QString membershipNotice(MembershipChange kind, const MembershipOutcome& outcome);
