#pragma once
// Dropped folders turned into archives on a worker and staged as attachments: one chat's
// batches one after another, different chats side by side, each folder with its own cancel
// token, refusals of folders over 1 GiB or archives over 100 MiB, and unreadable entries
// skipped and counted.
//
//   co_await zipAndStageFolders(scope, chatId, {"/home/ann/photos"}, host);

#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

class ProviderContainer;

inline constexpr int64_t kZipSourceLimit = 1073741824; // 1 GiB
inline constexpr int64_t kZipResultLimit = 104857600;  // 100 MiB

class ZipRejectedException : public std::runtime_error {
public:
    enum class Reason { empty, sourceTooLarge, resultTooLarge };
    explicit ZipRejectedException(Reason reason, int64_t byteCount = 0)
        : std::runtime_error("folder refused"), reason(reason), byteCount(byteCount) {}
    Reason reason;
    int64_t byteCount; // the archive's size for resultTooLarge
};
class ZipCancelledException : public std::runtime_error {
public:
    ZipCancelledException() : std::runtime_error("zip cancelled") {}
};

struct ZipOutcome {
    QString path;
    int skipped = 0; // entries that could not be read
};

// The name trimmed, "/", "\" and control characters made "_", plus ".zip"; "archive.zip" for
// an empty name, "." or "..".
QString zipFileNameFor(const QString& folderName);
// Zips folder into output (blocking; for a worker). Throws ZipRejectedException,
// ZipCancelledException or std::runtime_error.
ZipOutcome createZipBlocking(const QString& folder, const QString& output, int64_t maxResult, int64_t sourceLimit,
                             const std::atomic<bool>& cancelled, const std::function<void(int64_t, int64_t)>& progress);
// On a worker, with progress delivered on the UI thread while the token is not cancelled.
Task<ZipOutcome> createZip(QString folder, QString output, std::shared_ptr<ZipCancelToken> token,
                           std::function<void(int64_t done, int64_t total)> progress, int64_t maxResult = kZipResultLimit,
                           int64_t sourceLimit = kZipSourceLimit);

// What a batch tells the chat room, which shows it while it is mounted.
struct ZipNotice {
    enum class Kind { capReached, empty, resultTooLarge, tooLarge, failed, skipped };
    Kind kind;
    QString label;    // the folder
    QString sizeText; // the limit, for the two size refusals ("100.0 MB", "1.0 GB")
    int count = 0;    // skipped entries
};
struct ZipBatchHost {
    std::function<bool()> mounted;             // whether the chat room that started it is still there
    std::function<void(const ZipNotice&)> notify;
    QString tempDir;                           // empty: the system's
};

Task<void> zipAndStageFolders(ProviderContainer& container, QString chatId, QStringList folders, ZipBatchHost host);
