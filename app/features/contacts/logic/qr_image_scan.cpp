/*
 * Finds a local file for a picture, preferring the given path and otherwise fetching the resolved
 * address through an injected function. The default fetcher is empty, which localImagePathForQr
 * checks before calling it.
 */
#include "app/features/contacts/logic/qr_image_scan.h"

#include "app/core/network/env.h"

const Provider<QrImageFetcher> qrImageFetcherProvider{"qrImageFetcher", [](Ref&) { return QrImageFetcher(); }};


Task<std::optional<QString>> localImagePathForQr(QrImageFetcher fetch, QString remoteUrl, std::optional<QString> localPath)
{
    // The path is returned as given, without checking that the file exists.
    if (localPath && !localPath->isEmpty()) co_return localPath;
    const QString url = remoteUrl.isEmpty() ? QString() : Env::resolveFileUrl(remoteUrl);
    if (url.isEmpty() || !fetch) co_return std::nullopt;
    try {
        auto fetching = fetch(url);
        const QString path = co_await std::move(fetching);
        if (path.isEmpty()) co_return std::nullopt;
        co_return path;
    } catch (...) {
        co_return std::nullopt;
    }
}
