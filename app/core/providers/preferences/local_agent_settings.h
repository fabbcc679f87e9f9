#pragma once
// The four persisted settings of the local agents: switched on, the board order the user
// arranged, the agent services the user added and the enabled service tools.

#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/preferences/preference_notifier.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <functional>

class LocalAgentsEnabledNotifier : public BoolPreferenceNotifier {
public:
    static constexpr const char* kKey = "local_agents_enabled";
    explicit LocalAgentsEnabledNotifier(std::shared_ptr<PreferenceStore> store, bool initial = false)
        : BoolPreferenceNotifier(std::move(store), kKey, initial)
    {
    }
    // True when missing: local agents start switched on.
    static Task<bool> readInitial(std::shared_ptr<PreferenceStore> store);
};

class LocalAgentsBoardOrderNotifier : public PreferenceNotifier<QList<QString>> {
public:
    static constexpr const char* kKey = "local_agents_board_order";
    explicit LocalAgentsBoardOrderNotifier(std::shared_ptr<PreferenceStore> store, QList<QString> initial = {})
        : PreferenceNotifier(std::move(store), std::move(initial))
    {
    }
    static Task<QList<QString>> readInitial(std::shared_ptr<PreferenceStore> store);
    // Writes even an unchanged order.
    Task<void> save(QList<QString> keys);
};

// The keys to show: the saved order's keys that still exist, then the new ones in their own order.
QList<QString> orderedBoardKeys(const QList<QString>& savedOrder, const QList<QString>& currentKeys);

class AddedLocalAgentServicesNotifier : public PreferenceNotifier<QList<QString>> {
public:
    static constexpr const char* kKey = "local_agents_added_services";
    // The host ids of the local agents already stored on disk.
    using Detector = std::function<Task<QList<QString>>()>;

    explicit AddedLocalAgentServicesNotifier(std::shared_ptr<PreferenceStore> store, QList<QString> initial = {})
        : PreferenceNotifier(std::move(store), std::move(initial))
    {
    }
    // A stored list (even empty) wins; otherwise the detector's hosts, stored when there are any.
    static Task<QList<QString>> readInitial(std::shared_ptr<PreferenceStore> store, Detector detector);
    Task<void> add(QString serviceId);
    Task<void> remove(QString serviceId);
};

class LocalAgentServiceToolsNotifier : public PreferenceNotifier<QList<QString>> {
public:
    static constexpr const char* kKey = "local_agents_service_tools";
    explicit LocalAgentServiceToolsNotifier(std::shared_ptr<PreferenceStore> store, QList<QString> initial = {})
        : PreferenceNotifier(std::move(store), std::move(initial))
    {
    }
    // The stored list as a set (first occurrences, in order).
    static Task<QList<QString>> readInitial(std::shared_ptr<PreferenceStore> store);
    Task<void> setEnabled(QString toolId, bool enabled);
};

extern const NotifierProvider<LocalAgentsEnabledNotifier> localAgentsEnabledProvider;
extern const NotifierProvider<LocalAgentsBoardOrderNotifier> localAgentsBoardOrderProvider;
extern const NotifierProvider<AddedLocalAgentServicesNotifier> addedLocalAgentServicesProvider;
extern const NotifierProvider<LocalAgentServiceToolsNotifier> localAgentServiceToolsProvider;
