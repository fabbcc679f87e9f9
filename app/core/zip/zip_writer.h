#pragma once
// Packs files and folders into one zip file on a background worker: links and system clutter
// dropped, empty or oversized jobs refused, progress by bytes, cancellable, and never a
// partial zip left behind when it fails.
//
//   QStringList sources{"/x/report.pdf", "/x/photos"};
//   ZipOptions options{.cancel = token, .onProgress = report};
//   ZipResult r = co_await createZip(kZipFolderResultLimit, out, std::move(sources), std::move(options));
//
// The list and the options are named before the co_await: GCC 12 frees a braced temporary of a
// co_await's full expression twice (see platform/async/task.h).

#include "app/core/zip/zip_cancel_token.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

inline constexpr int64_t kZipDefaultSourceLimit = 1073741824;        // 1 GiB
inline constexpr int64_t kZipFolderResultLimit = 104857600;          // 100 MiB: folder attachments, zipped forwards
inline constexpr int64_t kZipArchiveLimit = int64_t(1) << 62;        // chat archives, both limits

enum class ZipRejection { sourceTooLarge, resultTooLarge, empty };
QString zipRejectionName(ZipRejection rejection);

class ZipRejectedException : public std::runtime_error {
public:
    ZipRejectedException(ZipRejection rejection, int64_t bytes);
    ZipRejection rejection;
    int64_t bytes; // the source total, the zip's size, or 0 for empty
};

class ZipCancelledException : public std::runtime_error {
public:
    ZipCancelledException() : std::runtime_error("ZipCancelledException") {}
};

struct ZipResult {
    QString outputPath;
    int64_t size = 0;
    int added = 0;
    int skipped = 0; // sources and files left out: links, clutter, unreadable or failed adds
};

// A file packed from where it lies under a name of the caller's: no copy into a folder laid out
// like the zip first. A link is followed, as a copy would be.
struct ZipPlacedFile {
    QString path;
    QString entryName; // relative, "/"-separated
};

struct ZipOptions {
    std::shared_ptr<ZipCancelToken> cancel;
    int64_t maxSourceBytes = kZipDefaultSourceLimit;
    // On the caller's thread: first (0, -1), then at most once per whole percent.
    std::function<void(int64_t done, int64_t total)> onProgress;
    // Packed after the sources' files, in this order; one that is no readable file, or whose
    // name is not a plain relative one, is skipped.
    std::vector<ZipPlacedFile> placed;
};

// Fails with ZipCancelledException, ZipRejectedException or std::runtime_error ("zip failed: …").
Task<ZipResult> createZip(int64_t maxResultBytes, QString outputPath, QStringList sources, ZipOptions options = {});

// The path relative to base with "/" separators; none when empty, ".", absolute or escaping.
std::optional<QString> zipEntryName(const QString& path, const QString& base);
// ".DS_Store", "Thumbs.db", "desktop.ini" and "__MACOSX".
bool shouldSkipZipEntry(const QString& baseName);
// base/zip_out/subPath created with its parents, joined with fileName.
QString zipOutputPath(const QString& fileName, const QString& subPath, const QString& baseFolder);
// The title trimmed, "/", "\" and control characters made "_", plus ".zip"; "archive.zip"
// when nothing, "." or ".." is left.
QString zipFileNameFor(const QString& title);
