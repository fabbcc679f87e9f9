#pragma once
// Program paths of the hosts, kept in two preference entries that map host ids to paths: the
// ones the owner picked by hand and the ones a host found by itself and tries first next time.

#include "platform/async/task.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class PreferenceStore;

struct HostExecutablePaths {
    std::optional<QString> manual;
    std::optional<QString> remembered;
    bool operator==(const HostExecutablePaths&) const = default;
};

class HostExecutableStore {
public:
    static constexpr const char* kManualKey = "local_agent_host_exe_manual";
    static constexpr const char* kRememberedKey = "local_agent_host_exe_remembered";

    explicit HostExecutableStore(std::shared_ptr<PreferenceStore> prefs);

    // An absent or empty path removes the host's entry.
    Task<void> setManualPath(QString hostId, std::optional<QString> path) const;
    Task<std::optional<QString>> manualPath(QString hostId) const;
    // Writes only when the stored path differs.
    Task<void> rememberPath(QString hostId, QString path) const;
    Task<std::optional<QString>> rememberedPath(QString hostId) const;
    Task<HostExecutablePaths> pathsFor(QString hostId) const;

    // An entry as stored: missing, corrupt or of another shape reads as empty; members whose
    // value is not a text are left out.
    QMap<QString, QString> readEntry(const QString& key) const;

private:
    // Read, change and store in one go (no suspension), so two writes never interleave.
    void writeEntry(const QString& key, const QString& hostId, const std::optional<QString>& path) const;

    std::shared_ptr<PreferenceStore> prefs_;
};
