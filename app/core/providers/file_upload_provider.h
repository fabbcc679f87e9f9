#pragma once
// Uploads of message media, avatars and moment images: the count in flight, the last failure,
// and the service's answer turned into a file URL or a media part. Progress per message and
// per attachment is published separately, throttled to one change per 256 KiB.

#include "app/core/models/fragment.h"
#include "platform/async/task.h"
#include "platform/http/http_types.h"
#include "platform/state/state.h"

#include <QHash>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

class ApiClient;

class FileUploadException : public std::runtime_error {
public:
    explicit FileUploadException(const QString& message)
        : std::runtime_error(("FileUploadException: " + message).toStdString()), message_(message)
    {
    }
    const QString& message() const { return message_; }
    QString toString() const { return QStringLiteral("FileUploadException: ") + message_; }

private:
    QString message_;
};

struct FileUploadState {
    int inFlight = 0;
    std::exception_ptr lastError;
    bool operator==(const FileUploadState& o) const { return inFlight == o.inFlight && lastError == o.lastError; }
};

class FileUploadNotifier : public StateNotifier<FileUploadState> {
public:
    explicit FileUploadNotifier(std::shared_ptr<ApiClient> api);

    // The absolute URL of the stored image.
    Task<QString> uploadRaw(QByteArray bytes, QString fileName);
    Task<MediaFragment> uploadMedia(QByteArray bytes, QString kind, QString fileName, QString mimeType,
                                    HttpProgress onProgress = {});
    // kind "file" unless the service says otherwise.
    Task<MediaFragment> uploadMediaFile(QString filePath, QString fileName, QString mimeType, HttpProgress onProgress = {});

    // The service's answer as a media part; an empty URL fails.
    static MediaFragment mediaFromResponse(const Json& response, const QString& kind);

private:
    void started();
    void finished(std::exception_ptr failure);

    std::shared_ptr<ApiClient> api_;
};

extern const NotifierProvider<FileUploadNotifier> fileUploadProvider;

struct UploadProgress {
    int64_t sent = 0;
    int64_t total = 0;
    // sent / total within 0..1; none without a positive total.
    std::optional<double> fraction() const;
    bool operator==(const UploadProgress&) const = default;
};

class UploadProgressNotifier : public StateNotifier<QHash<QString, UploadProgress>> {
public:
    static constexpr int64_t kPublishStep = 0x40000;

    UploadProgressNotifier() : StateNotifier({}) {}
    void report(const QString& key, int64_t sent, int64_t total);
    void clear(const QString& key);

private:
    QHash<QString, int64_t> lastPublished_;
};

extern const NotifierProvider<UploadProgressNotifier> uploadProgressProvider;

// The key of one attachment of a multi-attachment message: client id, "#", index.
QString attachmentUploadKey(const QString& clientMessageId, int index);
