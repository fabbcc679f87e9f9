#pragma once
// The screenshot actions, app-wide and not tied to the signed-in user: loaded from the
// preferences on first use, edited here and written back whole after every change.
//
//   auto directives = scope.read(snapDirectivesProvider.notifier);
//   directives->add(" Review ", agentId, "What is wrong here?");   // stored trimmed

#include "app/core/services/screenshot/snap_directive.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/state.h"

#include <QList>

#include <memory>

inline const QString kSnapDirectivesPrefsKey = QStringLiteral("screenshot_directives_v1");

class SnapDirectivesNotifier : public StateNotifier<QList<SnapDirective>> {
public:
    explicit SnapDirectivesNotifier(std::shared_ptr<PreferenceStore> prefs);

    // Reads the stored list the first time; unreadable text leaves the list empty, single bad
    // entries are skipped. The read completes before any edit can run, so an edit made right
    // after start never writes the empty initial list over the stored one.
    void ensureLoaded();
    bool loaded() const { return loaded_; }

    void add(const QString& name, const QString& agentId, const QString& caption);
    void update(const QString& id, const QString& name, const QString& agentId, const QString& caption);
    void remove(const QString& id);
    // Moves the entry at from to to (clamped to the shortened list); from out of range does nothing.
    void reorder(int from, int to);

private:
    void commit(QList<SnapDirective> next);

    std::shared_ptr<PreferenceStore> prefs_;
    bool loaded_ = false;
};

extern const NotifierProvider<SnapDirectivesNotifier> snapDirectivesProvider;
