/*
 * Runs one asynchronous change per user id, sorts the ids into done and failed, and words the
 * result for the user. The changes run strictly one after another, and an exception is stored with
 * its id instead of ending the run. The notice is then chosen from the two counts and quotes the
 * reason of the first failure.
 */
#include "app/features/groups/logic/membership_changes.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/network/api_exception.h"
#include "app/l10n/app_localizations.h"

// The ids and the callback are taken by value so that they live in the coroutine's frame;
// references could dangle once the caller has moved on. A repeated id is applied again.
Task<MembershipOutcome> applyMembershipChanges(QList<QString> ids, std::function<Task<void>(QString userId)> change)
{
    MembershipOutcome outcome;
    for (const QString& id : ids) {
        try {
            co_await change(id);
            outcome.done.append(id);
        } catch (...) {
            outcome.failures.append({id, std::current_exception()});
        }
    }
    co_return outcome;
}

QString membershipFailureReason(MembershipChange kind, const std::exception_ptr& error)
{
    try {
        // Rethrowing is the way to find the type of a stored exception. The pointer must not be
        // null.
        std::rethrow_exception(error);
    } catch (const ApiException&) {
        return humanError(error);
    } catch (...) {
        const AppLocalizations& l10n = appL10n();
        return kind == MembershipChange::add ? l10n.errorGeneric() : l10n.chatRemoveMemberFailed();
    }
}

QString membershipNotice(MembershipChange kind, const MembershipOutcome& outcome)
{
    const AppLocalizations& l10n = appL10n();
    const int done = int(outcome.done.size());
    const bool add = kind == MembershipChange::add;
    // An outcome with no ids at all also lands here and reports a count of 0.
    if (outcome.failures.isEmpty()) return add ? l10n.chatMembersAdded(done) : l10n.chatRemoveMemberSuccess(done);
    // One reason stands for all failures: if the first of three ids succeeds and the others fail,
    // the text says 1 done, 2 failed and gives the second id's reason.
    const QString reason = membershipFailureReason(kind, outcome.failures.first().error);
    const int failed = int(outcome.failures.size());
    if (done == 0) return add ? l10n.chatAddMemberFailedWithReason(reason) : l10n.chatRemoveMemberAllFailed(reason);
    return add ? l10n.chatAddMembersPartialFailure(done, failed, reason)
               : l10n.chatRemoveMemberPartialFailed(done, failed, reason);
}
