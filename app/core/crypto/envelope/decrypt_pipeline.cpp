#include "app/core/crypto/envelope/decrypt_pipeline.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/envelope/wire_fragments.h"
#include "app/core/crypto/session/session_manager.h"
#include "app/core/models/frame_json.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"

#include <QByteArrayView>

namespace {

constexpr Logger decryptLog{"ws.decrypt"};

Envelope withBody(const Envelope& envelope, const QString& text)
{
    return envelope.copyWith(DecryptPipeline::replaceBody(envelope.payload, text));
}

constexpr const char* kMarkKey = "_metadata";

// A chat message whose body lost its fragments (a sender's encrypted frame with the ciphertext
// stripped on the way).
bool hasStrippedBody(const Json& payload)
{
    const auto message = payload.find("message");
    if (message == payload.end() || !message->is_object()) return false;
    const auto body = message->find("body");
    if (body == message->end() || !body->is_object()) return false;
    const auto fragments = body->find("fragments");
    return fragments == body->end() || !fragments->is_array() || fragments->empty();
}

// Whether transform would change a batch item beyond dropping its mark: it carries ciphertext,
// or it is a chat message stripped of its body.
bool itemNeedsTransform(const Json& item)
{
    const auto event = item.find("event");
    if (event == item.end() || !event->is_string()) return false;
    const std::string& name = event->get_ref<const std::string&>();
    const bool chatMessage = name == "message.send" || name == "message.reply";
    if (!chatMessage && name != "history.transit") return false;
    if (item.contains("ciphertext_fragments")) return true;
    const auto payload = item.find("payload");
    return chatMessage && payload != item.end() && payload->is_object() && hasStrippedBody(*payload);
}

// The mark is ours alone: whatever a service or a peer put under its key is dropped.
Envelope withoutWireMark(Envelope envelope)
{
    if (!envelope.payload.is_object() || !envelope.payload.contains(kMarkKey)) return envelope;
    Json payload = envelope.payload;
    payload.erase(kMarkKey);
    return envelope.copyWith(std::move(payload));
}

QString memberOrEmpty(const Json& payload, const char* key)
{
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? json::toQString(it->get<std::string>()) : QString();
}

// The decrypted payload of a chat message must describe the frame that carried it: the
// service vouches for the visible message id, chat and sender, the sender only for the inside.
// Only what the frame carries can be compared; a sender that builds the placeholder from
// client_msg_id, kind and body alone leaves the message id to the inside.
std::optional<QString> bindingMismatch(const Envelope& envelope, const Json& inner)
{
    if (envelope.event == QLatin1String("history.transit")) return std::nullopt; // carries other messages
    const auto visibleId = envelope.payload.find("message_id");
    const auto innerId = inner.find("message_id");
    if (visibleId != envelope.payload.end() && innerId != inner.end() && *innerId != *visibleId)
        return QStringLiteral("message_id");
    const std::optional<QString> chatId = envelope.chatId ? envelope.chatId
                                        : envelope.to     ? std::optional<QString>(envelope.to->id)
                                                          : std::nullopt;
    if (chatId && inner.contains("chat_id") && memberOrEmpty(inner, "chat_id") != *chatId) return QStringLiteral("chat");
    const QString senderId = envelope.sender && envelope.sender->id ? *envelope.sender->id : QString();
    if (inner.contains("sender_id") && memberOrEmpty(inner, "sender_id") != senderId) return QStringLiteral("sender");
    const auto sender = inner.find("sender");
    if (sender != inner.end() && sender->is_object() && sender->contains("id") && memberOrEmpty(*sender, "id") != senderId)
        return QStringLiteral("sender");
    return std::nullopt;
}

// A decrypted payload refused by the binding check; thrown inside the session step so that
// the step is not kept.
struct BindingRefused : std::runtime_error {
    explicit BindingRefused(QString f) : std::runtime_error("binding refused"), field(std::move(f)) {}
    QString field;
};

Json decodePlaintext(const QByteArray& plaintext)
{
    // Checked as bytes and parsed as they are (the parser skips a leading byte order mark as
    // the decoder did): no detour through UTF-16.
    if (!QByteArrayView(plaintext).isValidUtf8()) throw std::runtime_error("decrypted plaintext is not UTF-8");
    const std::string_view text(plaintext.constData(), size_t(plaintext.size()));
    // A message's payload is the common form the frame reader takes in a fraction of the
    // library's time; whatever it declines (a byte order mark, a fraction) the library reads.
    std::optional<Json> common = framejson::readCommon(text);
    Json inner = common ? std::move(*common) : json::parse(text);
    if (!inner.is_object()) throw json::JsonTypeError("plaintext", "object", json::typeName(inner));
    return inner;
}

} // namespace

QString decryptFailedPlaceholderBody() { return appL10n().decryptFailed(); }
QString syncPendingPlaceholderBody() { return appL10n().decryptSyncPending(); }
QString encryptedUnsupportedPlaceholderBody() { return appL10n().decryptUnsupportedVersion(); }

Json DecryptPipeline::replaceBody(const Json& payload, const QString& text)
{
    Json out = payload.is_object() ? payload : Json::object();
    out["body"] = text.toStdString();
    return out;
}

bool DecryptPipeline::looksLikeStrippedChatMessage(const Envelope& envelope)
{
    if (envelope.event != QLatin1String("message.send") && envelope.event != QLatin1String("message.reply"))
        return false;
    return hasStrippedBody(envelope.payload);
}

Task<Envelope> DecryptPipeline::transform(Envelope received, SessionManager* sessions, QString ownDeviceId,
                                          StepSave save)
{
    Envelope envelope = withoutWireMark(std::move(received));
    const Json& payload = envelope.payload;
    if (!envelope.ciphertextFragments) {
        if (!looksLikeStrippedChatMessage(envelope)) co_return envelope;
        Json out = replaceBody(payload, encryptedUnsupportedPlaceholderBody());
        out[kMarkKey] = Json{{"kind", "encrypted_unsupported"}};
        co_return envelope.copyWith(std::move(out));
    }
    const auto undelivered = [&envelope, &payload] {
        Json out = replaceBody(payload, syncPendingPlaceholderBody());
        out[kMarkKey] = Json{{"kind", "encrypted_undelivered"}};
        return envelope.copyWith(std::move(out));
    };
    if (envelope.ciphertextFragments->empty()) co_return undelivered();
    if (!sessions) {
        decryptLog.w("e2ee fragments arrived but SessionManager not bound; rendering placeholder");
        co_return withBody(envelope, decryptFailedPlaceholderBody());
    }
    if (!envelope.sender || !envelope.sender->id) {
        decryptLog.w("e2ee fragment with no sender — rendering placeholder");
        co_return withBody(envelope, decryptFailedPlaceholderBody());
    }
    if (!envelope.originDeviceId) {
        decryptLog.w("e2ee fragment with no origin_device_id — rendering placeholder");
        co_return withBody(envelope, decryptFailedPlaceholderBody());
    }
    // The list holds one copy per recipient device; only ours can open here.
    const CiphertextFragmentWire* mine = nullptr;
    for (const CiphertextFragmentWire& f : *envelope.ciphertextFragments) {
        if (!ownDeviceId.isEmpty() && f.deviceId == ownDeviceId) {
            mine = &f;
            break;
        }
    }
    if (!mine) co_return undelivered();

    // Refusals happen before the session step commits: a refused message costs no key, and
    // the same frame delivered again opens and is judged again.
    std::optional<Json> inner;
    std::optional<QString> refused;
    auto judge = [&envelope, &inner](const QByteArray& plaintext) {
        Json decoded = decodePlaintext(plaintext);
        if (const std::optional<QString> field = bindingMismatch(envelope, decoded)) throw BindingRefused(*field);
        inner = std::move(decoded);
    };
    try {
        CiphertextFragment fragment = fromWireFragment(*mine);
        co_await sessions->decryptFromFragment(std::move(fragment), *envelope.originDeviceId, *envelope.sender->id,
                                               judge, save);
    } catch (const BindingRefused& e) {
        refused = e.field;
        inner.reset();
    } catch (const DecryptFailed& e) {
        decryptLog.e("decrypt failed", e);
        inner.reset();
    } catch (const std::exception& e) {
        decryptLog.e("decrypt error", e);
        inner.reset();
    }
    if (refused) decryptLog.w("decrypted payload names another " + *refused + " than its frame — rendering placeholder");
    if (!inner) co_return withBody(envelope, decryptFailedPlaceholderBody());
    if (!inner->contains("message_id") && envelope.payload.contains("message_id"))
        (*inner)["message_id"] = envelope.payload["message_id"];
    // The sender's own object may carry a mark too; only this path vouches for one.
    (*inner)[kMarkKey] = Json{{"e2ee_encrypted", true}};
    // The frame is ours: its payload is replaced in place rather than copied with the rest.
    envelope.payload = std::move(*inner);
    co_return std::move(envelope);
}

Task<Envelope> DecryptPipeline::transformBatch(Envelope batch, SessionManager* sessions, QString ownDeviceId,
                                               StepSave save)
{
    const auto items = batch.payload.find("items");
    if (items == batch.payload.end() || !items->is_array()) co_return batch;
    // The batch is ours: its items change in place, and only those transform would change.
    // (Thousands of plain items once cost two copies of the whole tree and a round trip each.)
    for (Json& item : *items) {
        if (!item.is_object()) continue;
        if (auto payload = item.find("payload"); payload != item.end() && payload->is_object()) payload->erase(kMarkKey);
        if (!itemNeedsTransform(item)) continue;
        std::optional<Envelope> frame;
        try {
            frame = Envelope::fromJson(item);
        } catch (const std::exception&) {
            continue; // the batch reader reports it
        }
        const Envelope plain = co_await transform(std::move(*frame), sessions, ownDeviceId, save);
        item = plain.toJson();
    }
    co_return std::move(batch);
}

DecryptPipeline::Stage DecryptPipeline::stage(std::function<QString()> ownDeviceId, StepSave save)
{
    return [ownDeviceId = std::move(ownDeviceId), save](Envelope frame, SessionManager* sessions) -> Task<Envelope> {
        const QString device = ownDeviceId ? ownDeviceId() : QString();
        if (frame.event == QLatin1String("offline.batch"))
            return transformBatch(std::move(frame), sessions, device, save);
        return transform(std::move(frame), sessions, device, save);
    };
}
