/*
 * Checks how a raw chat event becomes either one typed result or one reject reason. Small builders
 * make a valid context and payload, and the tests change the part under study before passing them
 * to filterInbound with an event name and the agent's own id. The result carries an accepted
 * message, a signal, a recall, a permission answer or an invalidation, and the tests look at the
 * member that belongs to the event. Fragment rendering and media extraction are also tested
 * directly, since both feed the accepted message.
 */
#include "app/features/local_agents/logic/connection/inbound_filter.h"

#include <gtest/gtest.h>

namespace {

Json inboundCtx(const char* chatType = "direct", Json sender = Json{{"id", "u-owner"}, {"nick_name", "Ann"}})
{
    Json c{{"chat_id", "c-1"}, {"chat_type", chatType}};
    // A null sender leaves the key out altogether, which is how the "no sender" case gets a
    // context without one.
    if (!sender.is_null())
        c["sender"] = sender;
    return c;
}

// Builds a payload that passes the filter as it stands when given a renderable fragment, so a test
// that breaks one field knows which field caused the reject.
Json inboundMessage(Json fragments, Json context = Json::object())
{
    return Json{{"message_id", "m-1"},
                {"message_mode", "normal"},
                {"message", {{"body", {{"fragments", fragments}}}, {"context", context}}}};
}

Json textFragment(const char* text)
{
    return Json{{"kind", "text"}, {"text", text}};
}

const QString kOwnId = "u-agent";

} // namespace

TEST(InboundFilterTest, RejectReasons)
{
    // One row of the reject table. The name is printed on failure, because the loop would
    // otherwise not show which row went wrong.
    struct Case {
        const char* name;
        Json context;
        const char* event;
        QString ownId;
        Json payload;
        InboundReject reason;
    };
    const Json ok = inboundMessage(Json::array({textFragment("hi")}));
    Json thinking = ok;
    thinking["message_mode"] = "thinking";
    // The two system payloads differ in kind: an unrelated notice is turned away for its sender,
    // while a permission result gets past that check and fails only because its request id is
    // missing.
    Json systemOther{{"metadata", {{"kind", "notice"}}}};
    Json systemNoRequest{{"metadata", {{"kind", "permission_result"}}}};
    const std::vector<Case> cases{
        {"typing", inboundCtx(), "typing.update", kOwnId, ok, InboundReject::notABusinessEvent},
        {"own id unknown", inboundCtx(), "message.send", "", ok, InboundReject::ownIdUnknown},
        {"no chat id", Json{{"sender", {{"id", "u-owner"}}}}, "message.send", kOwnId, ok, InboundReject::malformed},
        {"no sender", inboundCtx("direct", nullptr), "message.send", kOwnId, ok, InboundReject::malformed},
        {"empty sender id", inboundCtx("direct", Json{{"id", ""}}), "message.send", kOwnId, ok,
         InboundReject::malformed},
        {"system notice", inboundCtx("direct", Json{{"id", "system"}}), "message.send", kOwnId, systemOther,
         InboundReject::systemSender},
        {"permission result without id", inboundCtx("direct", Json{{"id", "system"}}), "message.send", kOwnId,
         systemNoRequest, InboundReject::malformed},
        {"self echo in a group", inboundCtx("group", Json{{"id", "u-agent"}}), "message.send", kOwnId, ok,
         InboundReject::selfEcho},
        {"thinking", inboundCtx(), "message.send", kOwnId, thinking, InboundReject::unsupportedMode},
        {"no message", inboundCtx(), "message.send", kOwnId, Json{{"message_id", "m"}}, InboundReject::malformed},
        {"link preview only", inboundCtx(), "message.send", kOwnId,
         inboundMessage(Json::array({Json{{"kind", "link_preview"}, {"url", "https://x"}}})),
         InboundReject::nothingRenderable},
        {"signal without event id", Json::object(), "notify.signal", kOwnId, Json{{"type", "x"}},
         InboundReject::malformed},
        {"recall without target", inboundCtx(), "message.recall", kOwnId, Json::object(), InboundReject::malformed},
    };
    for (const Case& c : cases) {
        const InboundResult r = filterInbound(c.context, c.event, c.ownId, c.payload);
        // Asserted before the dereference below, since reading an empty optional is undefined
        // behaviour.
        ASSERT_TRUE(r.reject.has_value()) << c.name;
        EXPECT_EQ(*r.reject, c.reason) << c.name;
        EXPECT_FALSE(r.acceptedInbound) << c.name;
    }
}

TEST(InboundFilterTest, AWrongFieldTypeThrowsForTheHandlerToDrop)
{
    Json payload = inboundMessage(Json::array({textFragment("hi")}));
    // A missing field is reported as a reject reason, but a field of the wrong type throws, so a
    // caller has to handle both ways of failing.
    payload["message_id"] = 42;
    EXPECT_THROW(filterInbound(inboundCtx(), "message.send", kOwnId, payload), json::JsonTypeError);
}

TEST(InboundFilterTest, RendersFragmentsWithoutAddedSeparators)
{
    const Json fragments = Json::array({textFragment(" Hello "), Json{{"kind", "mention"}, {"display", "Bo"}},
                                        textFragment(", look:"), Json{{"kind", "mention"}},
                                        Json{{"kind", "mention"}, {"id", "u-9"}},
                                        Json{{"kind", "image"}, {"name", "p.png"}, {"url", "/f/1"}},
                                        Json{{"kind", "file"}, {"name", "a.txt"}, {"url", ""}}, 7});
    // The spaces around Hello show both rules: the leading one is trimmed from the finished text,
    // the inner one is kept and is all that separates it from @Bo. A mention with neither display
    // nor id renders nothing, one with only an id shows the id, and the stray number 7 is skipped
    // instead of throwing.
    EXPECT_EQ(renderFragments(fragments), "Hello @Bo, look:@u-9![p.png](/f/1)[a.txt]()");
    const QList<InboundMedia> media = extractMedia(fragments);
    ASSERT_EQ(media.size(), 1); // the file has no URL
    EXPECT_EQ(media[0].kind, "image");
    EXPECT_EQ(media[0].url, "/f/1");
}

TEST(InboundFilterTest, AcceptsAMessageWithMentionsReplyAndMedia)
{
    const Json fragments = Json::array({Json{{"kind", "mention"}, {"user_id", "u-bob"}, {"display", "Bob"}},
                                        textFragment(" see"),
                                        Json{{"kind", "audio"}, {"url", "/v.ogg"}, {"duration", 1500.7}}});
    // The mention list mixes the shapes the filter must cope with: a bare id, an object with
    // userId, a number and an empty string. The last two are skipped, and u-bob, already mentioned
    // in a fragment, is listed once.
    const Json context{{"mentions", Json::array({"u-carl", Json{{"userId", "u-bob"}}, 5, ""})},
                       {"reply",
                        {{"reply_to_msg_id", "m-0"},
                         {"reply_preview", {{"fragments", Json::array({textFragment(" earlier ")})},
                                            {"nick_name", "Carl"}}}}}};
    const InboundResult group = filterInbound(inboundCtx("group", Json{{"id", "u-bob"}, {"nick_name", ""}}),
                                              "message.reply", kOwnId, inboundMessage(fragments, context));
    ASSERT_TRUE(group.acceptedInbound);
    const AcceptedInbound& m = *group.acceptedInbound;
    EXPECT_EQ(m.messageId, "m-1");
    EXPECT_TRUE(m.isGroup);
    // The nickname is present but empty, so the sender's id stands in for it.
    EXPECT_EQ(m.senderName, "u-bob");
    EXPECT_EQ(m.text, "@Bob see[](/v.ogg)");
    EXPECT_EQ(m.mentions, QStringList({"u-bob", "u-carl"}));
    // Two people are mentioned but neither is u-agent, so in a group the message does not count as
    // addressed to the agent.
    EXPECT_FALSE(m.mentionsUs);
    ASSERT_EQ(m.media.size(), 1);
    // The fractional 1500.7 is cut to a whole number, not rounded up to 1501.
    EXPECT_EQ(m.media[0].duration, 1500);
    EXPECT_EQ(m.replyToMsgId, "m-0");
    EXPECT_EQ(m.replyPreviewText, "earlier");
    EXPECT_EQ(m.replyPreviewName, "Carl");

    const InboundResult all = filterInbound(
        inboundCtx("group", Json{{"id", "u-bob"}}), "message.send", kOwnId,
        inboundMessage(Json::array({textFragment("hey")}), Json{{"mentions", Json::array({"all"})}}));
    EXPECT_TRUE(all.acceptedInbound->mentionsUs);
    const InboundResult direct =
        filterInbound(inboundCtx(), "message.send", kOwnId, inboundMessage(Json::array({textFragment("hey")})));
    // A direct message counts as addressed to the agent without any mention in it.
    EXPECT_TRUE(direct.acceptedInbound->mentionsUs);
    EXPECT_EQ(direct.acceptedInbound->senderName, "Ann");
    EXPECT_FALSE(direct.acceptedInbound->replyPreviewText);
}

TEST(InboundFilterTest, ControlEvents)
{
    // Signals are accepted with an empty context and an empty own id, although message.send with
    // an unknown own id is rejected. The missing entity id becomes an empty string and is no
    // reason to reject.
    const InboundResult signal = filterInbound(Json::object(), "notify.signal", "",
                                               Json{{"type", "agent.config.changed"}, {"event_id", "e-1"}});
    ASSERT_TRUE(signal.signal);
    EXPECT_EQ(signal.signal->entityId, "");
    EXPECT_EQ(decideSignalAction(signal.signal->type), NotifySignalAction::repullGroupSettings);
    EXPECT_EQ(decideSignalAction("conversation.member_added"), NotifySignalAction::memberJoined);
    EXPECT_EQ(decideSignalAction("something.else"), NotifySignalAction::ignore);

    const InboundResult recall =
        filterInbound(inboundCtx(), "message.recall", kOwnId, Json{{"target_message_id", "m-5"}});
    ASSERT_TRUE(recall.recall);
    EXPECT_EQ(recall.recall->chatId, "c-1");
    EXPECT_EQ(recall.recall->targetMessageId, "m-5");

    const InboundResult permission =
        filterInbound(inboundCtx("direct", Json{{"id", "system"}}), "message.send", kOwnId,
                      Json{{"metadata", {{"kind", "permission_result"}, {"request_id", "r-1"}, {"outcome", "auto_allowed"}}}});
    ASSERT_TRUE(permission.permission);
    // The automatic outcome "auto_allowed" counts as approval too.
    EXPECT_TRUE(permission.permission->isApproved());

    // Pairs an invalidation scope with whether it must be treated as a behaviour change. Only a
    // scope made up wholly of title and description is harmless here. An empty or null scope says
    // nothing about what changed, so it counts as touching behaviour, and in the last row avatar
    // alone is enough to tip the result despite the title beside it.
    struct Scopes {
        Json scope;
        bool touches;
    };
    for (const Scopes& s : std::vector<Scopes>{{Json::array({"title", "description"}), false},
                                               {Json::array(), true},
                                               {Json(), true},
                                               {Json::array({"behavior"}), true},
                                               {Json::array({"title", "avatar"}), true}}) {
        const InboundResult r = filterInbound(Json::object(), "chat.metadata.invalidated", "", Json{{"scope", s.scope}});
        ASSERT_TRUE(r.invalidation);
        EXPECT_EQ(r.invalidation->touchesBehavior(), s.touches) << s.scope.dump();
    }
}
