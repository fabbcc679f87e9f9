#pragma once
// The application's cache is its private temporary folder. This measures it, lists its files
// and deletes them by age and type, or empties it whole. What is kept in every case: the
// download folder wherever it lies, the paths running tasks have claimed, and files this
// process still writes. Blocking file work runs on a worker.
//
//   auto service = scope.read(cacheCleanupServiceProvider);
//   std::vector<CacheFileEntry> entries = co_await service->scan();
//   int64_t freed = co_await service->clear(entries, CacheAge::week, CacheCategory::video, scannedAtMs);

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

enum class CacheAge { day, week, month, halfYear };
enum class CacheCategory { all, attachments, video, large };

namespace cache_cleanup {
inline constexpr int64_t kLargeFileBytes = 20'971'520;
int64_t minimumAgeSeconds(CacheAge age);
// The member's name: "day", "week", "month", "halfYear"; "all", "attachments", "video", "large".
QString key(CacheAge age);
QString key(CacheCategory category);
std::optional<CacheAge> ageFromKey(const QString& key);
std::optional<CacheCategory> categoryFromKey(const QString& key);
} // namespace cache_cleanup

struct CacheFileEntry {
    QString path;
    int64_t size = 0;
    int64_t modifiedMs = 0;
    bool inOpenFiles = false;
    bool isVideo = false;
};

// What a clean-up leaves: folders (with all inside them) and single files.
struct CacheKeep {
    QStringList folders;
    QSet<QString> files;
    bool covers(const QString& path) const;
    // A folder holding a kept path is emptied around it, never removed whole.
    bool holdsKept(const QString& folder) const;
};

class CacheCleanupService {
public:
    // Read on the calling thread at the start of each operation.
    using KeepFor = std::function<CacheKeep()>;

    // An empty root stands for no cache: nothing is listed, measured or deleted.
    CacheCleanupService(QString root, KeepFor keep);

    const QString& root() const { return root_; }

    static CacheFileEntry classify(const QString& path, int64_t size, int64_t modifiedMs, const QString& rootPath);
    static bool matches(const CacheFileEntry& entry, CacheAge age, CacheCategory category, int64_t nowMs);
    static int64_t previewBytes(const std::vector<CacheFileEntry>& entries, CacheAge age, CacheCategory category, int64_t nowMs);

    // Every regular file under the root, links not followed, kept paths left out.
    Task<std::vector<CacheFileEntry>> scan() const;
    // Deletes the matching entries that still exist; answers the scanned size of those deleted.
    Task<int64_t> clear(std::vector<CacheFileEntry> entries, CacheAge age, CacheCategory category, int64_t nowMs) const;
    // Deletes every child of the root but the kept ones; the root stays. Per-file failures are skipped.
    Task<void> clearAll() const;
    // The root's size without the kept folders (so the download folder never counts twice).
    Task<int64_t> measureCache() const;
    // The lengths of the regular files under path; 0 for a missing folder.
    static Task<int64_t> measureFolder(QString path);

private:
    QString root_;
    KeepFor keep_;
};

// The process's temporary folder when it is a private one (the runner points TMPDIR at its
// own); empty for the shared /tmp or /var/tmp, which are never the cache.
QString privateTemporaryFolder();

// Rooted at the private temporary folder (none: nothing is measured or deleted); keeps the download folder, the claims and the open files.
extern const Provider<std::shared_ptr<CacheCleanupService>> cacheCleanupServiceProvider;
