/*
 * Checks how JSON from the service becomes chats, users, profiles, friendships, presence and
 * reactions, along with the ISO time parser. Each JSON case parses a short text, passes it to
 * fromJson, or to fromEnvelope for reactions, and compares the resulting fields. As a rule a
 * missing optional key gives a default and a wrong type throws JsonTypeError; exceptions such as
 * numeric ids have cases of their own. Names meant for display lose control and direction
 * characters and outer spaces. The last case folds a list of reactions into one summary per emoji.
 */
#include "app/core/models/chat.h"
#include "app/core/models/friendship.h"
#include "app/core/models/iso_time.h"
#include "app/core/models/message_reaction.h"
#include "app/core/models/presence.h"
#include "app/core/models/user.h"
#include "app/core/models/user_profile.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// 2024-05-01T10:00:00Z in epoch milliseconds; expected times below are given as offsets from it.
constexpr int64_t kMay1At10Utc = 1714557600000;

Json parse(const char* text)
{
    return Json::parse(text);
}

TEST(ChatJson, OnlyAnIdGivesTheDefaults)
{
    Chat c = Chat::fromJson(parse(R"({"id":"cnv_1"})"));
    EXPECT_EQ(c.id, "cnv_1");
    EXPECT_EQ(c.type, "direct");
    EXPECT_TRUE(c.isDirect());
    EXPECT_EQ(c.title, "");
    EXPECT_FALSE(c.peer.has_value());
    EXPECT_EQ(c.createdAt, 0);
    EXPECT_EQ(c.updatedAt, 0);
    // The raw text tells a missing time from an unreadable one: both give updatedAt 0, but only
    // the unreadable one keeps its text.
    EXPECT_FALSE(c.updatedAtRaw.has_value());
    EXPECT_EQ(c.avatarUrl, "");
    EXPECT_EQ(c.unreadCount, 0);
    EXPECT_EQ(c.lastMessagePreview, "");
    EXPECT_FALSE(c.mentionedMe);
}

TEST(ChatJson, FullRecordWithPeer)
{
    // Noon at +02:00 is 10:00 UTC. The fraction .1239 is cut to 123 ms, not rounded to 124, while
    // the raw text keeps all four digits. The direction override, the trailing space and the
    // control character vanish from the names.
    Chat c = Chat::fromJson(parse(R"({"id":"cnv_2","type":"group","title":"\u202eTeam ","avatar_url":"a.png",
        "created_at":"2024-05-01T12:00:00+02:00","updated_at":"2024-05-01T10:00:00.1239Z","unread_count":9,
        "peer":{"id":"usr_P","nickname":"Pat\u0007","avatar_url":"p.png","type":"agent"}})"));
    EXPECT_EQ(c.title, "Team");
    EXPECT_FALSE(c.isDirect());
    EXPECT_EQ(c.createdAt, kMay1At10Utc);
    EXPECT_EQ(c.updatedAt, kMay1At10Utc + 123);
    EXPECT_EQ(c.updatedAtRaw, QString("2024-05-01T10:00:00.1239Z"));
    EXPECT_EQ(c.unreadCount, 0); // never read from the service
    ASSERT_TRUE(c.peer.has_value());
    EXPECT_EQ(*c.peer, (ChatPeer{"usr_P", "Pat", "p.png", "agent"}));
    EXPECT_TRUE(c.peer->isAgent());
}

TEST(ChatJson, UnparsableTimesGiveZeroAndKeepTheRawText)
{
    // Text that is no time is accepted and gives 0, whereas a number in the same place throws.
    Chat c = Chat::fromJson(parse(R"({"id":"c","updated_at":"yesterday","created_at":""})"));
    EXPECT_EQ(c.updatedAt, 0);
    EXPECT_EQ(c.createdAt, 0);
    EXPECT_EQ(c.updatedAtRaw, QString("yesterday"));
}

TEST(ChatJson, WrongTypesAndMissingIdRaise)
{
    // Optional keys may be missing but not mistyped. A numeric updated_at throws even though it
    // could pass for epoch seconds, and a peer that is given needs its own id.
    for (const char* bad : {R"({})", R"({"id":1})", R"({"id":"c","title":5})", R"({"id":"c","peer":"p"})",
                            R"({"id":"c","peer":{"nickname":"n"}})", R"({"id":"c","updated_at":1714557600})",
                            R"({"id":"c","peer":{"id":"p","avatar_url":false}})"}) {
        EXPECT_THROW(Chat::fromJson(parse(bad)), json::JsonTypeError) << bad;
    }
}

TEST(ChatJson, PeerWithoutTypeIsAUser)
{
    ChatPeer p = ChatPeer::fromJson(parse(R"({"id":"p"})"));
    EXPECT_EQ(p.type, "user");
    EXPECT_FALSE(p.isAgent());
    // The peer's avatar stays absent when it is not sent, unlike the chat's own, which becomes an
    // empty text.
    EXPECT_FALSE(p.avatarUrl.has_value());
}

TEST(ChatCopyWith, OmittedKeepsAndCreatedAtStays)
{
    Chat c = Chat::fromJson(parse(R"({"id":"c","created_at":"2024-05-01T10:00:00Z","updated_at":"x","peer":{"id":"p"}})"));
    Chat d = c.copyWith({.lastMessagePreview = "hello", .mentionedMe = true, .unreadCount = 3, .updatedAt = 5});
    EXPECT_EQ(d.lastMessagePreview, "hello");
    EXPECT_TRUE(d.mentionedMe);
    EXPECT_EQ(d.unreadCount, 3);
    EXPECT_EQ(d.updatedAt, 5);
    EXPECT_EQ(d.createdAt, kMay1At10Utc);
    EXPECT_EQ(d.peer, c.peer);
    // Setting updatedAt leaves the raw text alone, so it still holds the "x" that was read.
    EXPECT_EQ(d.updatedAtRaw, c.updatedAtRaw);
    EXPECT_EQ(c.copyWith({}), c);
}

TEST(IsoTime, FormsTheServiceWrites)
{
    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    };
    // The offset is subtracted: 11:30 at +01:30 and 08:00 at -0200 are both 10:00 UTC. Digits past
    // the milliseconds are cut, so ,999999 gives 999. Hour 34 on April 30 runs ten hours into May
    // 1. Times before 1970 are negative, so -1 is a valid result and failure needs nullopt.
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", kMay1At10Utc},
        {"2024-05-01T10:00:00z", kMay1At10Utc},
        {"2024-05-01 10:00:00Z", kMay1At10Utc},
        {"20240501T100000Z", kMay1At10Utc},
        {"2024-05-01T10:00:00.5Z", kMay1At10Utc + 500},
        {"2024-05-01T10:00:00,999999Z", kMay1At10Utc + 999},
        {"2024-05-01T11:30:00+01:30", kMay1At10Utc},
        {"2024-05-01T08:00:00-0200", kMay1At10Utc},
        {"2024-05-01T12:00:00+02", kMay1At10Utc},
        {"2024-04-30T34:00:00Z", kMay1At10Utc}, // rolls over like the service's own parser
        {"1969-12-31T23:59:59.999Z", -1},
        {"2024-05-01T10:00:00Zjunk", std::nullopt},
        {"May 1, 2024", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIsoDateTimeMs(c.text), c.ms) << c.text;
    }
    // Text without an offset is read as local time, so the expected value is computed in the
    // machine's own zone. A bare date means local midnight, ten hours earlier.
    const int64_t local = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::LocalTime).toMSecsSinceEpoch();
    EXPECT_EQ(parseIsoDateTimeMs("2024-05-01T10:00:00"), local);
    EXPECT_EQ(parseIsoDateTimeMs("2024-05-01"), local - 10 * 3'600'000);
}

TEST(UserJson, IdFallsBackToUserIdAndAcceptsNumbers)
{
    // Numeric ids become text, id wins over user_id, and a null id counts as missing.
    EXPECT_EQ(User::fromJson(parse(R"({"user_id":42})")).id, "42");
    EXPECT_EQ(User::fromJson(parse(R"({"id":"u1","user_id":"u2"})")).id, "u1");
    EXPECT_EQ(User::fromJson(parse(R"({"id":null,"user_id":"u2"})")).id, "u2");
    User u = User::fromJson(parse(R"({"id":"u","username":" al\u200b","nickname":"Al\u202e","locale":"de"})"));
    EXPECT_EQ(u, (User{"u", "al", "", "", "", "human", "Al", "de"}));
    // The leniency towards numbers does not extend to the phone.
    EXPECT_THROW(User::fromJson(parse(R"({"phone":123})")), json::JsonTypeError);
}

TEST(UserProfileJson, NameFromTheFirstPresentKey)
{
    UserProfile p = UserProfile::fromJson(parse(R"({"id":7,"name":"N","username":"U"})"));
    EXPECT_EQ(p.id, "7");
    EXPECT_EQ(p.name, "N");
    EXPECT_EQ(p.type, "human");
    EXPECT_EQ(p.source, "self");
    // The order is nickname, name, username, and the first key that is present and not null wins.
    // An empty nickname therefore hides "N", while a null one falls through to "U".
    EXPECT_EQ(UserProfile::fromJson(parse(R"({"nickname":"","name":"N"})")).name, "");
    EXPECT_EQ(UserProfile::fromJson(parse(R"({"nickname":null,"username":"U"})")).name, "U");
    // Numbers and booleans are accepted as ids and turned into text.
    EXPECT_EQ(UserProfile::fromJson(parse(R"({"owner_id":12,"agent_id":true,"third_party_agent_id":1.5})")).agentId, "true");
    EXPECT_THROW(UserProfile::fromJson(parse(R"({"name":["x"]})")), json::JsonTypeError);
}

TEST(UserProfileJson, AgentOwnership)
{
    UserProfile agent = UserProfile::fromJson(parse(R"({"type":"agent","owner_id":"usr_me"})"));
    EXPECT_TRUE(agent.isAgent());
    EXPECT_TRUE(agent.isMyAgent("usr_me"));
    EXPECT_FALSE(agent.isMyAgent("usr_other"));
    UserProfile orphan = UserProfile::fromJson(parse(R"({"type":"agent"})"));
    // A missing owner must match nobody; compared as empty text, it would equal the empty user id.
    EXPECT_FALSE(orphan.isMyAgent(""));
    // The type defaults to human, so an owner id alone does not make the profile an agent.
    EXPECT_FALSE(UserProfile::fromJson(parse(R"({"owner_id":"usr_me"})")).isMyAgent("usr_me"));
}

TEST(FriendshipJson, DisplayNamePrefersTheRemark)
{
    Friendship f = Friendship::fromJson(parse(R"({"id":3,"nickname":"Ana","remark":""})"));
    EXPECT_EQ(f.id, "3");
    EXPECT_EQ(f.status, "offline");
    // An empty remark counts as none.
    EXPECT_EQ(f.displayName(), "Ana");
    EXPECT_EQ(Friendship::fromJson(parse(R"({"nickname":"Ana","remark":"\u202eSis "})")).displayName(), "Sis");
    EXPECT_THROW(Friendship::fromJson(parse(R"({"status":0})")), json::JsonTypeError);
}

TEST(PresenceJson, ReadsOnlineAndLastSeen)
{
    Presence empty = Presence::fromJson(parse("{}"));
    EXPECT_FALSE(empty.online);
    EXPECT_FALSE(empty.lastSeenTime.has_value());
    EXPECT_TRUE(empty.fromServer);
    // Only a record read from JSON is marked as coming from the server, even one read from an
    // empty object.
    EXPECT_FALSE(Presence{}.fromServer);

    Presence p = Presence::fromJson(parse(R"({"online":true,"last_seen_at":"2024-05-01T12:00:00+02:00"})"));
    EXPECT_TRUE(p.online);
    ASSERT_TRUE(p.lastSeenTime.has_value());
    EXPECT_EQ(p.lastSeenTime->toMSecsSinceEpoch(), kMay1At10Utc);
    // The input was at +02:00; the epoch value alone would not show that the stored time is in
    // UTC.
    EXPECT_EQ(p.lastSeenTime->timeSpec(), Qt::UTC);
    EXPECT_FALSE(Presence::fromJson(parse(R"({"last_seen_at":"soon"})")).lastSeenTime.has_value());
    EXPECT_THROW(Presence::fromJson(parse(R"({"online":1})")), json::JsonTypeError);
}

// Supplies what a reaction takes from outside its payload: chat, time and sender. nullopt leaves
// the sender out altogether, while an empty text gives a sender with an empty id; the reactor
// tests need both.
Envelope reactionFrame(const char* payload, std::optional<QString> senderId)
{
    Envelope e;
    e.event = "message.reaction";
    e.emittedAt = 77;
    e.chatId = "cnv_g";
    if (senderId) e.sender = Sender{senderId, std::nullopt, std::nullopt};
    e.payload = Json::parse(payload);
    return e;
}

TEST(MessageReactionFromEnvelope, ReadsThePayload)
{
    auto r = MessageReaction::fromEnvelope(reactionFrame(R"({"target_message_id":"m-1","emoji":"👍","removed":true})", "usr_B"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (MessageReaction{"m-1", "usr_B", "cnv_g", QString::fromUtf8("👍"), true, 77}));
    // The text "true" does not count as removed, and a missing emoji becomes empty without voiding
    // the reaction.
    auto notRemoved = MessageReaction::fromEnvelope(reactionFrame(R"({"target_message_id":"m-1","removed":"true"})", "usr_B"));
    EXPECT_FALSE(notRemoved->removed);
    EXPECT_EQ(notRemoved->emoji, "");
}

// The reactor is the sender the service stamped; a payload naming someone else does not win.
TEST(MessageReactionFromEnvelope, EnvelopeSenderOverridesThePayloadReactor)
{
    auto spoofed = MessageReaction::fromEnvelope(reactionFrame(R"({"target_message_id":"m-1","reactor_user_id":"usr_VICTIM"})", "usr_B"));
    EXPECT_EQ(spoofed->reactorUserId, "usr_B");
    auto noSender = MessageReaction::fromEnvelope(reactionFrame(R"({"target_message_id":"m-1","reactor_user_id":"usr_C"})", std::nullopt));
    EXPECT_EQ(noSender->reactorUserId, "usr_C");
    // A sender with an empty id is treated like no sender, so the payload's reactor is used.
    auto emptySender = MessageReaction::fromEnvelope(reactionFrame(R"({"target_message_id":"m-1","reactor_user_id":"usr_C"})", ""));
    EXPECT_EQ(emptySender->reactorUserId, "usr_C");
}

TEST(MessageReactionFromEnvelope, NoTargetOrReactorGivesNone)
{
    // An empty or missing target gives nullopt, as does a reaction for which neither envelope nor
    // payload names a reactor.
    EXPECT_FALSE(MessageReaction::fromEnvelope(reactionFrame(R"({"target_message_id":"","emoji":"x"})", "usr_B")));
    EXPECT_FALSE(MessageReaction::fromEnvelope(reactionFrame(R"({"emoji":"x"})", "usr_B")));
    EXPECT_FALSE(MessageReaction::fromEnvelope(reactionFrame(R"({"target_message_id":"m"})", std::nullopt)));
    EXPECT_THROW(MessageReaction::fromEnvelope(reactionFrame(R"({"target_message_id":1})", "usr_B")), json::JsonTypeError);
    // The payload's reactor is type-checked even though the sender would override it.
    EXPECT_THROW(MessageReaction::fromEnvelope(reactionFrame(R"({"target_message_id":"m","reactor_user_id":2})", "usr_B")),
                 json::JsonTypeError);
}

TEST(AggregateReactions, FoldsPerEmojiInFirstSeenOrder)
{
    const QString thumbs = QString::fromUtf8("👍"), heart = QString::fromUtf8("❤");
    auto r = [](QString emoji, QString who, bool removed = false) { return MessageReaction{"m", who, "c", emoji, removed, 0}; };
    // U1's second thumbs-up is not counted twice, and the entry without an emoji is skipped.
    // Entries marked removed are skipped too, not applied as an undo: the heart still counts U1
    // after U1's removed entry. The flag in each summary tells whether U2 is among its users.
    std::vector<MessageReaction> in = {r(thumbs, "U1"), r(thumbs, "U2"), r(heart, "U1"), r(thumbs, "U1"),
                                       r(thumbs, "U3", true), r("", "U4"), r(heart, "U1", true)};
    auto out = aggregateReactions(in, "U2");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (ReactionSummary{thumbs, 2, true, {"U1", "U2"}}));
    EXPECT_EQ(out[1], (ReactionSummary{heart, 1, false, {"U1"}}));
    EXPECT_TRUE(aggregateReactions({}, "U1").empty());
}

} // namespace
