#pragma once
// Large files (update packages) fetched in up to four byte ranges at once, each written at its
// own place in a file of the final size; and the plain one-request download it falls back to.
//
//   bool segmented = co_await downloadSegmented(url, path, token, progress);
//   if (!segmented) co_await downloadToPath(url, path, progress, token);

#include "platform/async/task.h"
#include "platform/http/http_cancel_token.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

using DownloadProgress = std::function<void(int64_t received, int64_t total)>;

// Byte positions, both inclusive.
struct DownloadSegment {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const DownloadSegment&) const = default;
};

// A segment's answer showed that ranges cannot be trusted (wrong status, changed entity tag,
// misplaced range), or it kept failing: every segment stops.
class SegmentedDownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A segment wrote fewer bytes than its range holds.
class SegmentShortWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Time-outs of the download clients and of the source probes.
inline constexpr int64_t kDownloadConnectTimeoutMs = 15'000;
inline constexpr int64_t kDownloadReceiveTimeoutMs = 120'000;
inline constexpr int64_t kSegmentSizeUnit = 4'194'304;
inline constexpr int kMaxSegments = 4;
inline constexpr int kSegmentAttempts = 3;

// Files below 8 MiB are one segment; 16 MiB or more are four.
std::vector<DownloadSegment> planSegments(int64_t total);
// The first byte position of a "content-range" value ("bytes 0-99/1000"), or none.
std::optional<int64_t> parseContentRangeStart(const std::optional<QByteArray>& value);
// A segment's entity tag must equal the first one; a missing tag is not valid.
bool etagStillValid(const QByteArray& first, const std::optional<QByteArray>& seen);

// True when the file was downloaded in segments; false when the server does not allow them
// (no length, no "accept-ranges: bytes", no entity tag, or too small to split). Throws the
// failure otherwise (a cancel as HttpError kind cancel); a failed download leaves no file.
Task<bool> downloadSegmented(QString url, QString path, std::optional<HttpCancelToken> cancel,
                             DownloadProgress progress);

// The whole URL to the path in one request; failures and cancels are thrown.
Task<void> downloadToPath(QString url, QString path, DownloadProgress progress,
                          std::optional<HttpCancelToken> cancel);
