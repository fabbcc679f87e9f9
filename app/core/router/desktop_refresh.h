#pragma once
// Ctrl+R's machinery: pages that keep their own data claim the refresh of their route path;
// the longest claimed prefix of the current location wins. Also the spelling of shortcuts in
// tooltips and menus.
//
//   auto callback = RefreshRegistry::callback([this]() -> Task<void> { co_await reload(); });
//   scope.read(refreshRegistryProvider)->registerPath("/moments", callback);
//   bool claimed = co_await registry->dispatch("/moments");

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

class RefreshRegistry {
public:
    // A callback's identity is its pointer: unregistering needs the same one.
    using Callback = std::shared_ptr<const std::function<Task<void>()>>;
    static Callback callback(std::function<Task<void>()> run);

    // Replaces an earlier callback of the same path.
    void registerPath(const QString& path, Callback callback);
    // Removes the path's entry only when it holds this callback.
    void unregisterPath(const QString& path, const Callback& callback);
    // Runs the callback of the longest registered prefix of `location`; false when none is.
    Task<bool> dispatch(QString location);
    int size() const { return static_cast<int>(entries_.size()); }

private:
    QList<QPair<QString, Callback>> entries_; // insertion order
};

extern const Provider<std::shared_ptr<RefreshRegistry>> refreshRegistryProvider;

// "Ctrl+1", "Ctrl+Shift+,": always "Ctrl", whatever the platform.
QString shortcutHint(const QString& key, bool shift = false);
