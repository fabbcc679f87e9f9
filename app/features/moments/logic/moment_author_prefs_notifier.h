#pragma once
// The authors whose moments the signed-in user hides: applied at once, kept per user on this
// computer and merged with the service's list at start. An un-hiding the service has not yet
// accepted is sent again at each start until it is, and keeps the author out of the merge.
//
//   co_await scope.read(momentAuthorPrefsProvider.notifier)->setIgnored(authorId, true);
//   bool hidden = scope.read(momentAuthorPrefsProvider).isIgnored(authorId);

#include "app/features/moments/data/moment_author_prefs.h"
#include "app/features/moments/data/moment_repository.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

struct MomentAuthorPrefsState {
    QSet<QString> ignoredIds;
    bool isIgnored(const QString& authorId) const { return ignoredIds.contains(authorId); }
    bool operator==(const MomentAuthorPrefsState&) const = default;
};

class MomentAuthorPrefsNotifier : public StateNotifier<MomentAuthorPrefsState> {
public:
    // Starts the merge with the service at once, without waiting.
    MomentAuthorPrefsNotifier(std::shared_ptr<MomentAuthorPrefs> store, std::optional<QString> userId,
                              std::shared_ptr<MomentIgnoreSyncRepository> sync);
    ~MomentAuthorPrefsNotifier() override { *alive_ = false; }

    // Completes after the local store was written; the service is told without waiting.
    Task<void> setIgnored(QString authorId, bool ignored);
    // Finishes when the merge started by the constructor has ended.
    Task<void> hydrated() const;

private:
    Task<void> hydrate();
    Task<void> resendPendingRemovals(QString userId);
    bool alive() const { return *alive_ && !disposed(); }

    std::shared_ptr<MomentAuthorPrefs> store_;
    std::optional<QString> userId_;
    std::shared_ptr<MomentIgnoreSyncRepository> sync_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Completer<void> hydrated_;
};

extern const Provider<std::shared_ptr<MomentAuthorPrefs>> momentAuthorPrefsStoreProvider;
// A new notifier per signed-in user id, store and sync repository.
extern const NotifierProvider<MomentAuthorPrefsNotifier> momentAuthorPrefsProvider;
// Only the hidden set, so other changes rebuild nothing.
extern const Provider<QSet<QString>> momentIgnoredIdsProvider;
