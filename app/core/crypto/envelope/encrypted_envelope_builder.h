#pragma once
// Turns an outgoing direct message into a "message.send" frame that carries one encrypted copy
// per device of the peer and per other device of the user; the service sees a placeholder
// payload only. Also makes the "history.transit" frames that move history between the user's
// own devices.
//
//   EncryptedEnvelopeBuilder builder(api.httpClient(), sessions, myUserId, myDeviceId);
//   std::optional<Envelope> frame = co_await builder.build(chatId, now, payload, peerId, traceId);
//   if (!frame) ... send the plain envelope, marked degraded ...

#include "app/core/crypto/registry/bundle_fetcher.h"
#include "app/core/models/envelope.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class HttpClient;
class SessionManager;

// The body the service stores for an encrypted message, in the active language.
QString e2eePlaceholderBody();

class EncryptedEnvelopeBuilder {
public:
    EncryptedEnvelopeBuilder(HttpClient& http, SessionManager& sessions, QString ownUserId, QString ownDeviceId);

    // None when the peer has no device to encrypt for, or every peer device failed (the caller
    // then sends in plain form). Bundle fetch failures propagate.
    Task<std::optional<Envelope>> build(QString chatId, int64_t emittedAt, Json payload, QString peerUserId,
                                        QString traceId);
    // The history message encrypted for one other device of the user; failures propagate.
    Task<Envelope> buildHistoryTransit(Json historyMessage, PrekeyBundle target);
    // A run of them, already written as text, in order: stepped in memory and written once.
    Task<std::vector<Envelope>> buildHistoryTransits(std::vector<QByteArray> historyMessageTexts, PrekeyBundle target);

    BundleFetcher& bundles() { return fetcher_; }
    const QString& ownUserId() const { return ownUserId_; }
    const QString& ownDeviceId() const { return ownDeviceId_; }

private:
    BundleFetcher fetcher_;
    SessionManager& sessions_;
    QString ownUserId_;
    QString ownDeviceId_;
};

// The history message in plain form, for when encryption is off.
Envelope buildPlaintextHistoryTransit(Json historyMessage, QString ownDeviceId, QString ownUserId,
                                      QString targetDeviceId);

using EncryptedBuilderReader = std::function<std::shared_ptr<EncryptedEnvelopeBuilder>()>;
// The reader's builder, asking again every 50 ms for up to 800 ms; none after that.
Task<std::shared_ptr<EncryptedEnvelopeBuilder>> waitForEncryptedBuilder(EncryptedBuilderReader reader);
