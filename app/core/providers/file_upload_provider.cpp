/*
 * Wraps each upload call to the API client in the same bracket: started raises the in-flight
 * count, the response is awaited and turned into an address or a MediaFragment, and finished
 * lowers the count. An unusable response throws inside the try block, so it is recorded and
 * rethrown just like a transport failure. Progress lives in a separate notifier, keyed by text,
 * which the upload methods don't touch; callers connect the two through onProgress.
 */
#include "app/core/providers/file_upload_provider.h"

#include "app/core/network/api_client.h"
#include "app/core/network/env.h"
#include "app/core/providers/api_client_provider.h"

#include <algorithm>

namespace {

// A value of another type counts as absent, so a number under "url" gives none instead of a JSON
// type exception.
std::optional<QString> optString(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    if (!v || !v->is_string()) return std::nullopt;
    return json::toQString(v->get<std::string>());
}

std::optional<int64_t> optSize(const Json& j)
{
    const Json* v = json::find(j, "size");
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<int64_t>();
    // A size sent as a float loses its fraction: 1024.0 gives 1024 and 12.7 gives 12.
    if (v->is_number_float()) return static_cast<int64_t>(v->get<double>());
    return std::nullopt;
}

} // namespace

FileUploadNotifier::FileUploadNotifier(std::shared_ptr<ApiClient> api) : StateNotifier({}), api_(std::move(api)) {}

void FileUploadNotifier::started() { setState(FileUploadState{state().inFlight + 1, state().lastError}); }

// Success leaves an earlier error in place. With two uploads running, a failure gives inFlight 1
// and sets lastError; the other's success then gives inFlight 0 with that error still there.
void FileUploadNotifier::finished(std::exception_ptr failure)
{
    setState(FileUploadState{state().inFlight - 1, failure ? failure : state().lastError});
}

Task<QString> FileUploadNotifier::uploadRaw(QByteArray bytes, QString fileName)
{
    // The coroutine's own reference keeps the client alive while the upload is suspended.
    std::shared_ptr<ApiClient> api = api_;
    started();
    try {
        const Json response = co_await api->uploadFile(std::move(bytes), std::move(fileName));
        const Json* data = json::find(response, "data");
        // Missing or non-object data becomes an empty object, so it ends in the same empty-URL
        // failure below.
        const Json object = data && data->is_object() ? *data : Json::object();
        const QString url = optString(object, "url").value_or(QString());
        if (url.isEmpty()) throw FileUploadException(QStringLiteral("upload returned empty url"));
        finished(nullptr);
        co_return Env::resolveFileUrl(url);
    } catch (...) {
        finished(std::current_exception());
        throw;
    }
}

Task<MediaFragment> FileUploadNotifier::uploadMedia(QByteArray bytes, QString kind, QString fileName, QString mimeType,
                                                    HttpProgress onProgress)
{
    std::shared_ptr<ApiClient> api = api_;
    started();
    try {
        const Json response =
            co_await api->uploadMedia(std::move(bytes), std::move(fileName), std::move(mimeType), std::move(onProgress));
        MediaFragment media = mediaFromResponse(response, kind);
        finished(nullptr);
        co_return media;
    } catch (...) {
        finished(std::current_exception());
        throw;
    }
}

Task<MediaFragment> FileUploadNotifier::uploadMediaFile(QString filePath, QString fileName, QString mimeType,
                                                        HttpProgress onProgress)
{
    std::shared_ptr<ApiClient> api = api_;
    started();
    try {
        const Json response = co_await api->uploadMediaFile(std::move(filePath), std::move(fileName),
                                                             std::move(mimeType), std::move(onProgress));
        MediaFragment media = mediaFromResponse(response, QStringLiteral("file"));
        finished(nullptr);
        co_return media;
    } catch (...) {
        finished(std::current_exception());
        throw;
    }
}

MediaFragment FileUploadNotifier::mediaFromResponse(const Json& response, const QString& kind)
{
    MediaFragment media;
    media.kind = kind;
    const Json* data = json::find(response, "data");
    // Once "data" is an object, only its fields count: a top-level "url" is not tried even if the
    // inner one is missing. The flat form below fills just the address and leaves name, mime and
    // size unset.
    if (data && data->is_object()) {
        media.kind = optString(*data, "kind").value_or(kind);
        media.url = Env::resolveFileUrl(optString(*data, "url").value_or(QString()));
        media.name = optString(*data, "name");
        media.mime = optString(*data, "mime");
        media.size = optSize(*data);
    } else if (std::optional<QString> url = optString(response, "url"); url && !url->isEmpty()) {
        media.url = Env::resolveFileUrl(*url);
    }
    if (media.url.isEmpty()) throw FileUploadException(QStringLiteral("media upload returned empty url"));
    return media;
}

const NotifierProvider<FileUploadNotifier> fileUploadProvider{
    "fileUpload", [](Ref& ref) { return std::make_shared<FileUploadNotifier>(ref.watch(apiClientProvider)); }};

// The clamp covers a sent count beyond the total: 300 of 200 gives 1.0, not 1.5.
std::optional<double> UploadProgress::fraction() const
{
    if (total <= 0) return std::nullopt;
    return std::clamp(static_cast<double>(sent) / static_cast<double>(total), 0.0, 1.0);
}

// A key's first report and a complete one get through at once; others need 262144 bytes more than
// the last published count. For a total of 600000 after a report of 0, 200000 is held back, 262144
// published, 500000 held back and 600000 published. Without a positive total nothing counts as
// complete, so the last bytes may go unpublished.
void UploadProgressNotifier::report(const QString& key, int64_t sent, int64_t total)
{
    const bool complete = total > 0 && sent >= total;
    auto last = lastPublished_.constFind(key);
    if (!complete && last != lastPublished_.constEnd() && sent - *last < kPublishStep) return;
    lastPublished_.insert(key, sent);
    QHash<QString, UploadProgress> next = state();
    next.insert(key, UploadProgress{sent, total});
    setState(std::move(next));
}

// Must run before a key is reused: otherwise a restarted upload is measured against the old count,
// and its low values are held back. The throttle entry goes first, even when no progress is in the
// state.
void UploadProgressNotifier::clear(const QString& key)
{
    lastPublished_.remove(key);
    if (!state().contains(key)) return;
    QHash<QString, UploadProgress> next = state();
    next.remove(key);
    setState(std::move(next));
}

const NotifierProvider<UploadProgressNotifier> uploadProgressProvider{"uploadProgress"};

QString attachmentUploadKey(const QString& clientMessageId, int index)
{
    return clientMessageId + QStringLiteral("#") + QString::number(index);
}
