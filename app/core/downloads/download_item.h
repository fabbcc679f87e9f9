#pragma once
// One entry of the downloads list: a file of the download folder or a download in flight.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

enum class DownloadStatus { downloading, completed, failed };
QString downloadStatusText(DownloadStatus status); // "DownloadStatus.completed"

struct DownloadItem {
    // A folder file's full path, or "dl-" + a number for a download in flight.
    QString id;
    QString fileName;
    // Empty while downloading and after a failure.
    QString localPath;
    DownloadStatus status = DownloadStatus::downloading;
    // Where a download in flight comes from; empty for folder files.
    QString remoteUrl;
    int64_t receivedBytes = 0;
    // 0 when the size is not known.
    int64_t totalBytes = 0;
    std::optional<int64_t> modifiedAtMs;
    QString errorMessage;
    // For a folder file this program downloaded: the address and the name it was asked for, so
    // that a saved copy stays an attachment's own only when it came from the same address.
    QString sourceUrl;
    QString sourceName;

    std::optional<double> progress() const
    {
        if (status != DownloadStatus::downloading || totalBytes <= 0) return std::nullopt;
        return std::clamp(static_cast<double>(receivedBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
    }
    bool operator==(const DownloadItem&) const = default;
};

// The first completed file fetched from that address under that asked-for name, with a local
// path: two attachments of one name from different addresses are different files.
std::optional<QString> downloadedCopyPath(const std::vector<DownloadItem>& items, const QString& url, const QString& fileName);
