#pragma once
// One of the user's conversation sets kept on the service (pinned, muted or hidden): read the
// whole set, or send a change as a delta and get the whole set back.
//
//   ConvPrefsSyncRepository pinned(api, ConvPrefsSyncRepository::kPinnedPath);
//   QList<QString> ids = co_await pinned.push({"c1"}, {.remove = {"c2"}});

#include "app/core/network/api_client.h"

#include <QList>
#include <QString>

struct ConvPrefsPushOptions {
    QList<QString> remove;
};

class ConvPrefsSyncRepository {
public:
    static constexpr const char* kPinnedPath = "/conversations/pinned";
    static constexpr const char* kMutedPath = "/conversations/muted";
    static constexpr const char* kHiddenPath = "/conversations/hidden";

    ConvPrefsSyncRepository(ApiClient& api, QString path) : api_(&api), path_(std::move(path)) {}

    // The service's set, in first-seen order without duplicates. Errors reach the caller.
    Task<QList<QString>> fetch();
    // Sends {"add": [...], "remove": [...]} (both always); yields the service's set after it.
    Task<QList<QString>> push(QList<QString> add, ConvPrefsPushOptions options = {});

    // "data"."ids" as texts: empty ones dropped, duplicates collapsed; any other shape is empty.
    static QList<QString> idsFromData(const Json& envelope);

private:
    ApiClient* api_;
    QString path_;
};
