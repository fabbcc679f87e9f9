#pragma once
// Takes entries out of a zip file: chosen entries extracted into a folder on a background
// worker, never outside it (no absolute or escaping names, no links followed, no more than an
// entry declares, no more entries or bytes than the limits allow, nothing that would leave the
// volume short of its margin); small entries read as text.
//
//   co_await extractZip(token, {"messages.jsonl", "media/c1/"}, folder, archive);
//   std::optional<QString> manifest = readZipEntryAsString(archive, "manifest.json");

#include "app/core/zip/zip_cancel_token.h"
#include "app/core/zip/zip_writer.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

inline constexpr int64_t kZipTextEntryLimit = 16 * 1024 * 1024;
inline constexpr int64_t kZipEntryCountLimit = 1'000'000;
inline constexpr int64_t kZipFreeSpaceMargin = 64 * 1024 * 1024;

// What one extraction may take on: the entries the archive may hold, the bytes its chosen
// entries may declare together (what the archive writer may pack), and the free space that must
// stay on the volume after them.
struct UnzipLimits {
    int64_t maxEntries = kZipEntryCountLimit;
    int64_t maxTotalBytes = kZipArchiveLimit;
    int64_t freeSpaceMargin = kZipFreeSpaceMargin;
};

struct UnzipResult {
    int extracted = 0;
    int64_t bytesWritten = 0;
    int skipped = 0;
    // The entries counted in skipped (an unsafe name, a failed CRC, a broken stream), in archive order.
    QStringList skippedEntries;
    bool operator==(const UnzipResult&) const = default;
};

// Extracts every file entry whose name equals or begins with one of wanted. Fails with
// ZipCancelledException or std::runtime_error (the library's text, or a refusal by the limits or
// the free space, before anything is written). onProgress (caller's thread): (0, selected)
// first, then (n, selected) after each entry.
Task<UnzipResult> extractZip(std::shared_ptr<ZipCancelToken> cancel, QStringList wanted, QString targetFolder,
                             QString archivePath, std::function<void(int, int)> onProgress = {}, UnzipLimits limits = {});

// The absolute path for an entry inside target, or none: empty, absolute, ":" anywhere, the
// folder itself or outside it.
std::optional<QString> safeExtractPath(const QString& entryName, const QString& targetFolder);

// The first file entry named exactly so, as UTF-8 text; none when missing, empty, larger than
// maxBytes, not valid UTF-8, failing its CRC, or the file is no zip. Blocking: callers on the
// UI thread run it on a worker.
std::optional<QString> readZipEntryAsString(const QString& archivePath, const QString& entryName,
                                            int64_t maxBytes = kZipTextEntryLimit);
