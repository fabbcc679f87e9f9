/*
 * Builds outgoing frames whose content is encrypted separately for each receiving device. For a
 * chat message, the peer's and the user's own device bundles come from the fetcher's cache or a
 * fetch, the session manager encrypts the same bytes for each bundle, and the results travel as
 * wire fragments beside a placeholder payload. History frames take a shorter path to a single
 * target device and share one header helper. Failure on one device is tolerated in the chat path
 * as long as some peer device succeeds, while history encryption lets errors through.
 */
#include "app/core/crypto/envelope/encrypted_envelope_builder.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/envelope/wire_fragments.h"
#include "app/core/crypto/session/session_manager.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {

constexpr Logger builderLog{"crypto.envelope_builder"};

QByteArray plaintextOf(const Json& payload) { return QByteArray::fromStdString(payload.dump()); }

// Common header of the history frames. The time is read at each call, so frames of one run may
// carry different values; payload and fragments are left to the caller.
Envelope historyEnvelope(const QString& ownDeviceId, const QString& ownUserId, const QString& targetDeviceId)
{
    Envelope e;
    e.version = kEnvelopeVersion;
    e.event = QStringLiteral("history.transit");
    e.emittedAt = Clock::current().nowMs();
    e.originDeviceId = ownDeviceId;
    e.targetDeviceId = targetDeviceId;
    e.sender = Sender{ownUserId, QStringLiteral("user"), std::nullopt};
    return e;
}

} // namespace

QString e2eePlaceholderBody() { return appL10n().e2eeDeviceUnsupported(); }

// The session manager is held by reference and must outlive the builder. The builder in turn must
// outlive its running tasks, since they use its members after each suspension.
EncryptedEnvelopeBuilder::EncryptedEnvelopeBuilder(HttpClient& http, SessionManager& sessions, QString ownUserId,
                                                   QString ownDeviceId)
    : fetcher_(http), sessions_(sessions), ownUserId_(std::move(ownUserId)), ownDeviceId_(std::move(ownDeviceId))
{
}

// Parameters are taken by value because the coroutine still needs them after suspending, when a
// caller's temporaries may be gone.
Task<std::optional<Envelope>> EncryptedEnvelopeBuilder::build(QString chatId, int64_t emittedAt, Json payload,
                                                              QString peerUserId, QString traceId)
{
    // Not "cached ? … : co_await …": GCC destroys a class-type temporary of such a
    // conditional twice.
    QList<PrekeyBundle> peerBundles;
    if (std::optional<QList<PrekeyBundle>> peer = fetcher_.cached(peerUserId)) {
        peerBundles = std::move(*peer);
    } else {
        peerBundles = co_await fetcher_.fetch(peerUserId);
    }
    // Leaves before the user's own bundles are looked up and before any encryption. This is the
    // one path that returns none; later failures throw.
    if (peerBundles.isEmpty()) co_return std::nullopt;
    QList<PrekeyBundle> ownBundles;
    if (std::optional<QList<PrekeyBundle>> own = fetcher_.cached(ownUserId_)) {
        ownBundles = std::move(*own);
    } else {
        ownBundles = co_await fetcher_.fetch(ownUserId_);
    }
    const QByteArray plaintext = plaintextOf(payload);

    std::vector<CiphertextFragmentWire> fragments;
    // Keeps a copy of the first key change, as the caught exception is gone once its handler ends.
    // The loop goes on, so one changed device does not block the others.
    std::optional<PeerKeyChanged> keyChange;
    for (const PrekeyBundle& bundle : peerBundles) {
        try {
            const CiphertextFragment f = co_await sessions_.encryptFor(plaintext, bundle, bundle.deviceId, peerUserId);
            fragments.push_back(toWireFragment(f));
        } catch (const std::exception& e) {
            if (const auto* changed = dynamic_cast<const PeerKeyChanged*>(&e); changed && !keyChange) keyChange = *changed;
            const QString line = "peer bundle encrypt skipped peer=" + peerUserId + " device=" + bundle.deviceId +
                                 " err=" + QString::fromStdString(e.what());
            builderLog.w(line.toStdString(), e);
        }
    }
    // Counted before the user's own devices are added, so their copies cannot hide a total peer
    // failure. With two peer devices failing and two own copies made, fragments holds 2 but this
    // stays 0, and the build throws.
    const std::size_t peerFragments = fragments.size();
    for (const PrekeyBundle& bundle : ownBundles) {
        // The sending device gets no copy. An empty own list, or a failure on a sibling, does not
        // stop the send.
        if (bundle.deviceId == ownDeviceId_) continue;
        try {
            const CiphertextFragment f = co_await sessions_.encryptFor(plaintext, bundle, bundle.deviceId, ownUserId_);
            fragments.push_back(toWireFragment(f));
        } catch (const std::exception& e) {
            const QString line =
                "self-sibling bundle encrypt skipped device=" + bundle.deviceId + " err=" + QString::fromStdString(e.what());
            builderLog.w(line.toStdString(), e);
        }
    }
    if (peerFragments == 0) {
        // Reached only with no peer copy at all: if one of three peer devices changed its key and
        // another succeeded, the change is just logged and the frame is returned.
        if (keyChange) throw *keyChange; // shown as a key change, not as a missing device
        // The peer has keys, so the conversation is encrypted: plaintext is no fallback here.
        builderLog.w(QStringLiteral("all peer bundles failed encryption peer=%1 bundles=%2 — nothing sent")
                         .arg(peerUserId)
                         .arg(peerBundles.size()));
        throw EncryptionUnavailable("no device of peer " + peerUserId + " could be encrypted for");
    }

    // Built from scratch rather than by trimming the payload, so a member added to the payload
    // later stays out of the readable part unless it is copied here.
    Json placeholder = Json::object();
    if (payload.contains("client_msg_id")) placeholder["client_msg_id"] = payload["client_msg_id"];
    // The service keys the stored message and its acknowledgement by this id, and receivers
    // check the decrypted payload against it.
    if (payload.contains("message_id")) placeholder["message_id"] = payload["message_id"];
    placeholder["kind"] = "text";
    placeholder["body"] = e2eePlaceholderBody().toStdString();

    Envelope e;
    e.version = kEnvelopeVersion;
    e.event = QStringLiteral("message.send");
    e.traceId = traceId;
    e.emittedAt = emittedAt;
    e.chatId = chatId;
    e.payload = std::move(placeholder);
    e.ciphertextFragments = std::move(fragments);
    co_return e;
}

Task<Envelope> EncryptedEnvelopeBuilder::buildHistoryTransit(Json historyMessage, PrekeyBundle target)
{
    const CiphertextFragment f =
        co_await sessions_.encryptFor(plaintextOf(historyMessage), target, target.deviceId, ownUserId_);
    Envelope e = historyEnvelope(ownDeviceId_, ownUserId_, target.deviceId);
    e.payload = Json::object();
    e.ciphertextFragments = std::vector<CiphertextFragmentWire>{toWireFragment(f)};
    co_return e;
}

Task<std::vector<Envelope>> EncryptedEnvelopeBuilder::buildHistoryTransits(std::vector<QByteArray> historyMessageTexts,
                                                                           PrekeyBundle target)
{
    // One call for the whole run, so a failure yields no frames at all. The texts are encrypted as
    // given, without the JSON dump that the single-message method does.
    std::vector<CiphertextFragment> fragments =
        co_await sessions_.encryptManyFor(std::move(historyMessageTexts), target, target.deviceId, ownUserId_);
    std::vector<Envelope> out;
    out.reserve(fragments.size());
    for (const CiphertextFragment& f : fragments) {
        // One frame per fragment, in the order the session manager returned them.
        Envelope e = historyEnvelope(ownDeviceId_, ownUserId_, target.deviceId);
        e.payload = Json::object();
        e.ciphertextFragments = std::vector<CiphertextFragmentWire>{toWireFragment(f)};
        out.push_back(std::move(e));
    }
    co_return out;
}

Envelope buildPlaintextHistoryTransit(Json historyMessage, QString ownDeviceId, QString ownUserId,
                                      QString targetDeviceId)
{
    Envelope e = historyEnvelope(ownDeviceId, ownUserId, targetDeviceId);
    // The message itself becomes the readable payload and no fragments are set, unlike the
    // encrypted forms, which leave the payload an empty object.
    e.payload = std::move(historyMessage);
    return e;
}

Task<std::shared_ptr<EncryptedEnvelopeBuilder>> waitForEncryptedBuilder(EncryptedBuilderReader reader)
{
    constexpr int64_t kWaitMs = 800;
    constexpr int64_t kStepMs = 50;
    std::shared_ptr<EncryptedEnvelopeBuilder> builder = reader();
    const int64_t start = Clock::current().nowMs();
    // The first read happens before any wait, so a ready builder returns at once. Elapsed time is
    // checked before each pause, so the last read can fall slightly past the limit: at 790 ms
    // another 50 ms pause still starts, and its read comes at about 840 ms.
    while (!builder && Clock::current().nowMs() - start < kWaitMs) {
        co_await delay(kStepMs);
        builder = reader();
    }
    co_return builder;
}
