#pragma once
// Downloads the attachments of the messages a turn answers into the agent's inbox, so the host
// program can open them as files. Absolute links from a chat reach only public web hosts, judged
// by the address their name resolves to and connected to that very address; relative ones come
// from the chat service's own file origin. The inbox keeps its newest 40 files.

#include "app/features/local_agents/logic/connection/inbound_filter.h"
#include "platform/async/task.h"
#include "platform/http/url_fetch_guard.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class HttpClient;

class InboundMediaStore {
public:
    static constexpr int64_t kMaxBytes = 104'857'600;
    static constexpr int kKeepFiles = 40;
    static constexpr int64_t kReceiveTimeoutMs = 30'000;

    // How outside links are judged: the name lookup and the addresses that may be reached.
    struct OutsideReach {
        FetchHostResolver resolver;
        FetchAddressPolicy addressPolicy;
        static OutsideReach system() { return {systemFetchHostResolver(), classifyAddress}; }
    };

    // inboxRoot: the folder that holds one inbox per agent user id; fileOrigin: where relative
    // attachment URLs are fetched from; maxBytes: the largest attachment that lands.
    InboundMediaStore(QString inboxRoot, QString fileOrigin, int64_t maxBytes = kMaxBytes,
                      OutsideReach outside = OutsideReach::system());
    ~InboundMediaStore();

    // The landed media in input order, without those that did not land. Never fails.
    Task<QList<LandedMedia>> land(QList<InboundMedia> media, QString userId);

    QString inboxFor(const QString& userId) const;
    // "<prefix>-<base>" with every path and reserved character replaced, at most 60 characters
    // of base, and made unique among the names already used in this landing.
    static QString safeName(const QString& name, int position, const QString& url);
    static void prune(const QString& folder);

private:
    // The request of an outside link, sent to the address its name was checked at; none when
    // the link may not be fetched.
    Task<std::optional<HttpRequestOptions>> outsideRequest(QString url);
    Task<bool> download(HttpRequestOptions request, QString target, bool outside);

    QString inboxRoot_;
    QString fileOrigin_;
    int64_t maxBytes_;
    OutsideReach outside_;
    std::unique_ptr<HttpClient> http_;
    // Outside links connect straight to the checked address, never through a proxy.
    std::unique_ptr<HttpClient> direct_;
};
