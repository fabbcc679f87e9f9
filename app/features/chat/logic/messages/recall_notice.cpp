/*
 * Decides when an own message may be recalled, and builds and reads the notice row that stands in
 * for it afterwards. buildRecallNoticeRow stores the recall time and any re-editable text in the
 * row's metadata. The reader functions take them out again, and canReeditRecalled uses both to
 * decide whether editing is still open. The checks take the current time as an argument; only
 * canOfferRecall reads the clock and the conversation's state itself.
 */
#include "app/features/chat/logic/messages/recall_notice.h"

namespace {

// Null when there is no metadata, it is not an object or the key is missing. The pointer leads
// into the message's own metadata, so it must not outlive the message.
const Json* metaField(const Message& message, const char* key)
{
    if (!message.metadata || !message.metadata->is_object()) return nullptr;
    const auto it = message.metadata->find(key);
    return it == message.metadata->end() ? nullptr : &*it;
}

} // namespace

QString toString(RecallOutcome outcome)
{
    switch (outcome) {
    case RecallOutcome::ok: return QStringLiteral("RecallOutcome.ok");
    case RecallOutcome::alreadyInFlight: return QStringLiteral("RecallOutcome.alreadyInFlight");
    case RecallOutcome::notAllowed: return QStringLiteral("RecallOutcome.notAllowed");
    case RecallOutcome::windowExpired: return QStringLiteral("RecallOutcome.windowExpired");
    case RecallOutcome::rateLimited: return QStringLiteral("RecallOutcome.rateLimited");
    case RecallOutcome::offline: return QStringLiteral("RecallOutcome.offline");
    case RecallOutcome::noAnswer: return QStringLiteral("RecallOutcome.noAnswer");
    }
    return {};
}

QString recallNoticeRowId(const QString& recalledMessageId)
{
    // The id depends on the recalled id alone, so building the notice twice for "m1" gives "rn:m1"
    // both times and MessageState::normalize keeps a single row.
    return QStringLiteral("rn:") + recalledMessageId;
}

Message buildRecallNoticeRow(const QString& chatId, int64_t emittedAt, const QString& recalledMessageId,
                             int64_t recalledAt, const QString& ownUserId,
                             const std::optional<QString>& reeditableText)
{
    Message m;
    m.id = recallNoticeRowId(recalledMessageId);
    m.chatId = chatId;
    m.senderId = ownUserId;
    m.mode = MessageMode::normal;
    m.streaming = StreamingState::defaults();
    // The original time, not the recall time, because the transcript sorts by it and the notice
    // has to stay where the message was.
    m.emittedAt = emittedAt;
    m.localStatus = LocalStatus::sent;
    Json meta = Json::object();
    meta["kind"] = "recall_notice";
    meta["recalled_at"] = recalledAt;
    // Without text the key is left out, so recallNoticeText later returns nullopt and re-editing
    // is refused.
    if (reeditableText) meta["text"] = json::toStd(*reeditableText);
    m.metadata = std::move(meta);
    return m;
}

bool isRecallNoticeRow(const Message& message)
{
    return message.metaKind() == QStringLiteral("recall_notice");
}

std::optional<QString> recallNoticeText(const Message& message)
{
    const Json* text = metaField(message, "text");
    if (!text || !text->is_string()) return std::nullopt;
    return json::toQString(text->get_ref<const std::string&>());
}

int64_t recallNoticeRecalledAt(const Message& message)
{
    const Json* at = metaField(message, "recalled_at");
    // With 0 as the recall time, canReeditRecalled sees an age far beyond its window under a
    // present-day clock and refuses.
    if (!at || !at->is_number_integer()) return 0;
    return at->get<int64_t>();
}

std::optional<QString> reeditableTextOf(const Message& message)
{
    if (message.fragments.empty()) return std::nullopt;
    QString joined;
    for (const Fragment& f : message.fragments) {
        const auto* text = f.as<TextFragment>();
        if (!text) return std::nullopt; // an image with a caption is not re-editable
        joined += text->text;
    }
    // Trimming only tests for blankness; the text is returned with its outer whitespace intact.
    if (joined.trimmed().isEmpty()) return std::nullopt;
    return joined;
}

bool canReeditRecalled(int64_t nowMs, int64_t recalledAtMs, const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty()) return false;
    const int64_t age = nowMs - recalledAtMs;
    // An age of 120000 ms still passes and 120001 does not; a negative age, from a clock set back,
    // passes too.
    return !(age >= 0 && age > kRecallReeditWindowMs);
}

bool canRecallMessage(int64_t sentAtMs, bool atLeastSent, bool own, int64_t nowMs)
{
    if (!own || !atLeastSent || sentAtMs <= 0) return false;
    const int64_t age = nowMs - sentAtMs;
    // Stricter than the re-edit check: a negative age is refused. 110000 ms passes, 110001 does
    // not.
    return age >= 0 && age <= kRecallWindowMs;
}

bool isRecallOutboxBlocked(const std::optional<QString>& clientMsgId, const QSet<QString>& awaitingAckClientIds)
{
    return clientMsgId && !clientMsgId->isEmpty() && awaitingAckClientIds.contains(*clientMsgId);
}

bool canOfferRecall(Ref& ref, const Message& message, bool own)
{
    if (message.id.isEmpty()) return false;
    const MessageState state = ref.read(messageProvider(message.chatId));
    QSet<QString> awaiting;
    // Iterating a QHash yields its values, here the client ids rather than the trace ids.
    for (const QString& client : state.pendingTraceToClient) awaiting.insert(client);
    if (isRecallOutboxBlocked(message.clientMsgId, awaiting)) return false;
    return canRecallMessage(message.emittedAt, LocalStatusOrder::isAtLeast(message.localStatus, LocalStatus::sent),
                            own, Clock::current().nowMs());
}
