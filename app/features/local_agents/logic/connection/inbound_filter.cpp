/*
 * Turns the raw JSON of one event into an InboundResult with a single member filled. filterInbound
 * tests the event name first, so signals, invalidations and recalls return before any sender is
 * looked at, while a chat message passes a row of checks in which the first failure becomes the
 * reject reason. The text, media and mention helpers each walk the same fragment list on their own
 * and skip entries that are not objects. Nothing is remembered between calls, so spotting repeated
 * events is left to the caller.
 */
#include "app/features/local_agents/logic/connection/inbound_filter.h"

#include "app/core/models/envelope.h"
#include "app/core/utils/display_name.h"

namespace {

// Callers test the result with isEmpty() to notice a missing or blank field. A value of the wrong
// type throws here, unlike in inboundFirstText, which passes over it.
QString inboundText(const Json& map, std::string_view key)
{
    return QString::fromStdString(json::read<std::string>(map, key));
}

// The first non-empty text among keys; values of other types are skipped.
QString inboundFirstText(const Json& map, std::initializer_list<std::string_view> keys)
{
    for (const std::string_view key : keys) {
        const Json* value = json::find(map, key);
        if (value && value->is_string() && !value->get<std::string>().empty())
            return QString::fromStdString(value->get<std::string>());
    }
    return {};
}

// The key order decides when several are present: {"id": "a", "user_id": "b"} gives "b". A numeric
// id is skipped like a missing one.
QString inboundUserId(const Json& map)
{
    return inboundFirstText(map, {"user_id", "userId", "id"});
}

// Dropping empty ids here lets callers pass whatever inboundUserId returned, including nothing.
void inboundAddUnique(QStringList& into, const QString& id)
{
    if (!id.isEmpty() && !into.contains(id))
        into << id;
}

// Shared by extractMedia and renderFragments, so both agree on which kinds are attachments.
bool isMediaKind(const QString& kind)
{
    return kind == QLatin1String("image") || kind == QLatin1String("file") || kind == QLatin1String("audio")
           || kind == QLatin1String("video");
}

InboundResult rejected(InboundReject reason)
{
    InboundResult r;
    r.reject = reason;
    return r;
}

// The list is a function-local static because callers keep a reference to it; a temporary would be
// gone once the function returned.
const Json& inboundEmptyList()
{
    static const Json empty = Json::array();
    return empty;
}

const Json& inboundEmptyMap()
{
    static const Json empty = Json::object();
    return empty;
}

// The result may point into parent, so parent must outlive it. A missing key and a value that is
// not an object both give the shared empty map, which lets lookups be chained without null checks.
const Json& inboundMapOrEmpty(const Json& parent, std::string_view key)
{
    const Json* value = json::find(parent, key);
    return value && value->is_object() ? *value : inboundEmptyMap();
}

const Json& inboundFragmentsOf(const Json& holder)
{
    const Json* value = json::find(holder, "fragments");
    return value && value->is_array() ? *value : inboundEmptyList();
}

} // namespace

// Any other outcome, an empty one included, counts as not approved.
bool PermissionOutcome::isApproved() const
{
    return outcome == QLatin1String("approved") || outcome == QLatin1String("auto_allowed");
}

// Only a list made up wholly of "title" and "description" leaves behavior alone: ["title"] gives
// false, ["title", "x"] gives true.
bool MetadataInvalidation::touchesBehavior() const
{
    // Scopes are also empty when the event carried no usable scope array, so an unspecified change
    // is taken to touch everything.
    if (scopes.isEmpty())
        return true;
    for (const QString& scope : scopes) {
        if (scope != QLatin1String("title") && scope != QLatin1String("description"))
            return true;
    }
    return false;
}

// A type not listed here maps to ignore, so a new kind of signal has no effect until it gets a
// branch.
NotifySignalAction decideSignalAction(const QString& type)
{
    if (type == QLatin1String("agent.config.changed"))
        return NotifySignalAction::repullGroupSettings;
    if (type == QLatin1String("conversation.dissolved"))
        return NotifySignalAction::evictConversation;
    if (type == QLatin1String("moment.comment.created"))
        return NotifySignalAction::momentCommentCreated;
    if (type == QLatin1String("moment.comment.replied"))
        return NotifySignalAction::momentCommentReplied;
    if (type == QLatin1String("conversation.member_added"))
        return NotifySignalAction::memberJoined;
    return NotifySignalAction::ignore;
}

// The literal entry "all" addresses everyone, so it counts even when the agent's own id is absent.
bool mentionsUs(const QStringList& mentions, const QString& userId)
{
    return mentions.contains(userId) || mentions.contains(QStringLiteral("all"));
}

QStringList mentionIdsFromFragments(const Json& fragments)
{
    QStringList ids;
    if (!fragments.is_array())
        return ids;
    for (const Json& fragment : fragments) {
        if (!fragment.is_object())
            continue;
        const Json* kind = json::find(fragment, "kind");
        if (kind && kind->is_string() && kind->get<std::string>() == "mention")
            inboundAddUnique(ids, inboundUserId(fragment));
    }
    return ids;
}

// Accepts plain ids and objects mixed in one array: ["u1", {"user_id": "u1"}, {"id": "u2"}] gives
// u1, u2.
QStringList mentionIdsFromContext(const Json& mentions)
{
    QStringList ids;
    if (!mentions.is_array())
        return ids;
    for (const Json& element : mentions) {
        if (element.is_string())
            inboundAddUnique(ids, QString::fromStdString(element.get<std::string>()));
        else if (element.is_object())
            inboundAddUnique(ids, inboundUserId(element));
    }
    return ids;
}

// Keeps the order of the fragments, which later steps rely on when they match downloaded files
// back to messages. An attachment without a URL is left out, as there would be nothing to fetch.
QList<InboundMedia> extractMedia(const Json& fragments)
{
    QList<InboundMedia> media;
    if (!fragments.is_array())
        return media;
    for (const Json& fragment : fragments) {
        if (!fragment.is_object())
            continue;
        const Json* kind = json::find(fragment, "kind");
        if (!kind || !kind->is_string())
            continue;
        const QString kindText = QString::fromStdString(kind->get<std::string>());
        if (!isMediaKind(kindText))
            continue;
        const QString url = inboundText(fragment, "url");
        if (url.isEmpty())
            continue;
        InboundMedia m{kindText, url, inboundText(fragment, "name"), std::nullopt};
        inboundText(fragment, "mime");
        const Json* duration = json::find(fragment, "duration");
        // A fractional duration is cut toward zero, so 12.9 becomes 12. Whole numbers are read as
        // integers directly, since a double cannot hold every 64-bit value.
        if (duration && duration->is_number())
            m.duration = duration->is_number_float() ? static_cast<int64_t>(duration->get<double>())
                                                     : duration->get<int64_t>();
        media << m;
    }
    return media;
}

// Joins the pieces without a separator, so the spacing must come from the text fragments: "hi ", a
// mention of Ann and " look" give "hi @Ann look". Unknown kinds add nothing.
QString renderFragments(const Json& fragments)
{
    QString out;
    if (!fragments.is_array())
        return out;
    for (const Json& fragment : fragments) {
        if (!fragment.is_object())
            continue;
        const QString kind = inboundText(fragment, "kind");
        QString piece;
        if (kind == QLatin1String("text")) {
            piece = inboundText(fragment, "text");
        } else if (kind == QLatin1String("mention")) {
            // Readable names are tried first and the user id is the last resort. With neither, the
            // piece stays empty rather than becoming a lone "@".
            QString name = inboundFirstText(fragment, {"display", "label", "name", "nick_name", "nickname"});
            if (name.isEmpty())
                name = inboundUserId(fragment);
            if (!name.isEmpty())
                piece = QLatin1Char('@') + name;
        } else if (kind == QLatin1String("image")) {
            // The two-argument arg() fills both places in one pass, so a "%2" inside the
            // attachment's name is not replaced by the URL.
            piece = QStringLiteral("![%1](%2)").arg(inboundText(fragment, "name"), inboundText(fragment, "url"));
        } else if (isMediaKind(kind)) {
            piece = QStringLiteral("[%1](%2)").arg(inboundText(fragment, "name"), inboundText(fragment, "url"));
        }
        out += piece;
    }
    // Trimming makes a message of blanks come out empty, which filterInbound uses to tell that
    // there is no text.
    return out.trimmed();
}

// Absent envelope fields become empty strings, and a missing sender leaves its key out;
// filterInbound turns an empty chat id or a missing sender of a chat message into a malformed
// reject.
Json inboundContextOf(const Envelope& e)
{
    Json context{{"chat_id", e.chatId.value_or(QString()).toStdString()},
                 {"chat_type", e.chatType.value_or(QString()).toStdString()}};
    if (e.sender)
        context["sender"] = Json{{"id", e.sender->id.value_or(QString()).toStdString()},
                                 {"nick_name", e.sender->nickName.value_or(QString()).toStdString()}};
    return context;
}

// The order of the checks is part of the result: own id, chat, sender, system sender, echo, mode
// and then content. Moving one changes which reason is reported, or lets a message through to a
// step that relies on an earlier check.
InboundResult filterInbound(const Json& context, const QString& event, const QString& ownUserId,
                            const Json& payload)
{
    InboundResult result;
    if (event == QLatin1String("notify.signal")) {
        const QString type = inboundText(payload, "type");
        const QString eventId = inboundText(payload, "event_id");
        // The type picks the action and the event id lets the connection drop repeats, so both are
        // required. An empty entity id passes and is judged per action later.
        if (type.isEmpty() || eventId.isEmpty())
            return rejected(InboundReject::malformed);
        result.signal = NotifySignal{type, inboundText(payload, "entity_id"), eventId};
        return result;
    }
    if (event == QLatin1String("chat.metadata.invalidated")) {
        MetadataInvalidation invalidation;
        const Json* scope = json::find(payload, "scope");
        if (scope && scope->is_array()) {
            for (const Json& s : *scope) {
                if (s.is_string())
                    invalidation.scopes << QString::fromStdString(s.get<std::string>());
            }
        }
        result.invalidation = invalidation;
        return result;
    }
    if (event == QLatin1String("message.recall")) {
        const QString target = inboundText(payload, "target_message_id");
        // The chat comes from the envelope's context and the message id from the payload; a recall
        // needs both to find the entry.
        const QString chatId = inboundText(context, "chat_id");
        if (target.isEmpty() || chatId.isEmpty())
            return rejected(InboundReject::malformed);
        result.recall = RecallInstruction{chatId, target};
        return result;
    }
    if (event != QLatin1String("message.send") && event != QLatin1String("message.reply"))
        return rejected(InboundReject::notABusinessEvent);
    // Without the own id the echo check below could not recognize the agent's own messages.
    if (ownUserId.isEmpty())
        return rejected(InboundReject::ownIdUnknown);
    const QString chatId = inboundText(context, "chat_id");
    if (chatId.isEmpty())
        return rejected(InboundReject::malformed);
    const Json* sender = json::find(context, "sender");
    if (!sender || !sender->is_object())
        return rejected(InboundReject::malformed);
    const QString senderId = inboundText(*sender, "id");
    if (senderId.isEmpty())
        return rejected(InboundReject::malformed);
    // System messages never become chat input: they are either a permission result or a reject.
    if (senderId == QLatin1String("system")) {
        const Json* metadata = json::find(payload, "metadata");
        if (!metadata || !metadata->is_object() || inboundText(*metadata, "kind") != QLatin1String("permission_result"))
            return rejected(InboundReject::systemSender);
        const QString requestId = inboundText(*metadata, "request_id");
        if (requestId.isEmpty())
            return rejected(InboundReject::malformed);
        result.permission = PermissionOutcome{requestId, inboundText(*metadata, "operation"),
                                              inboundText(*metadata, "outcome"), inboundText(*metadata, "reason")};
        return result;
    }
    // Without this the agent would answer its own messages.
    if (senderId == ownUserId)
        return rejected(InboundReject::selfEcho);
    // A missing mode counts as "normal".
    const QString mode = inboundText(payload, "message_mode");
    if (!mode.isEmpty() && mode != QLatin1String("normal"))
        return rejected(InboundReject::unsupportedMode);
    const Json* message = json::find(payload, "message");
    if (!message || !message->is_object())
        return rejected(InboundReject::malformed);
    // A message without a body or fragments yields an empty list here, so it ends as
    // nothingRenderable rather than malformed.
    const Json& fragments = inboundFragmentsOf(inboundMapOrEmpty(*message, "body"));
    AcceptedInbound m;
    m.text = renderFragments(fragments);
    m.media = extractMedia(fragments);
    // Either one is enough, so a file without a caption still passes.
    if (m.text.isEmpty() && m.media.isEmpty())
        return rejected(InboundReject::nothingRenderable);
    const Json& messageContext = inboundMapOrEmpty(*message, "context");
    m.mentions = mentionIdsFromFragments(fragments);
    const Json* contextMentions = json::find(messageContext, "mentions");
    // Fragment mentions come first and context mentions are appended when new. The null Json used
    // when there are none is not an array, so it yields no ids.
    for (const QString& id : mentionIdsFromContext(contextMentions ? *contextMentions : Json()))
        inboundAddUnique(m.mentions, id);
    m.isGroup = inboundText(context, "chat_type") == QLatin1String("group");
    // A direct message is by nature meant for the agent, so only group messages are searched for a
    // mention.
    m.mentionsUs = m.isGroup ? mentionsUs(m.mentions, ownUserId) : true;
    m.messageId = inboundText(payload, "message_id");
    m.chatId = chatId;
    m.senderId = senderId;
    m.senderName = sanitizeDisplayName(inboundText(*sender, "nick_name"));
    // Checked after the cleaning, because a name may have nothing left once it is sanitized.
    if (m.senderName.isEmpty())
        m.senderName = senderId;
    const Json* reply = json::find(messageContext, "reply");
    if (reply && reply->is_object()) {
        const std::optional<std::string> replyTo = json::readOpt<std::string>(*reply, "reply_to_msg_id");
        if (replyTo)
            m.replyToMsgId = QString::fromStdString(*replyTo);
        const Json* preview = json::find(*reply, "reply_preview");
        if (preview && preview->is_object()) {
            // Set whenever a preview object exists, so the optional can hold an empty string.
            m.replyPreviewText = renderFragments(inboundFragmentsOf(*preview));
            const std::optional<std::string> nick = json::readOpt<std::string>(*preview, "nick_name");
            m.replyPreviewName = sanitizeDisplayNameOrNull(
                nick ? std::optional<QString>(QString::fromStdString(*nick)) : std::nullopt);
        }
    }
    result.acceptedInbound = m;
    return result;
}
