// Where a forward can go: the conversations offered (notes first, hidden and peerless ones
// left out), the friends offered beside them, and the names the targets carry.
#include "app/features/chat/logic/forwarding/forward_targets.h"

#include <gtest/gtest.h>

namespace {

Chat chat(const QString& id, const QString& type, const QString& peer = {}, const QString& nickname = {})
{
    Chat c;
    c.id = id;
    c.type = type;
    if (!peer.isEmpty()) c.peer = ChatPeer{peer, nickname, std::nullopt, "user"};
    return c;
}

Friendship friendOf(const QString& id, const QString& name, const QString& remark = {})
{
    Friendship f;
    f.id = id;
    f.name = name;
    f.remark = remark;
    return f;
}

QStringList idsOf(const QList<Chat>& chats)
{
    QStringList out;
    for (const Chat& c : chats) out << c.id;
    return out;
}

TEST(ForwardTargets, NotesComeFirstAndHiddenOrPeerlessConversationsAreLeftOut)
{
    const QList<Chat> all = {chat("c1", "direct", "u2"), chat("g1", "group"), chat("c2", "direct"),
                             chat("c3", "direct", "u3"), chat("n1", "self")};
    EXPECT_EQ(idsOf(forwardableChats(all, {})), QStringList({"n1", "c1", "g1", "c3"}));
    // Hiding never takes the own notes away.
    EXPECT_EQ(idsOf(forwardableChats(all, {"c1", "g1", "n1"})), QStringList({"n1", "c3"}));
}

TEST(ForwardTargets, FriendsAreOfferedOnlyWithoutADirectConversation)
{
    const QList<Chat> chats = {chat("c1", "direct", "u2"), chat("g1", "group", "u3"), chat("n1", "self", "u4")};
    const QList<Friendship> friends = {friendOf("u2", "Ann"), friendOf("u3", "Ben"), friendOf("u4", "Cy"),
                                       friendOf("", "Nobody"), friendOf("u5", "Dee")};
    QStringList ids;
    for (const Friendship& f : forwardableContacts(friends, chats)) ids << f.id;
    // A group or the notes are no direct conversation with that friend.
    EXPECT_EQ(ids, QStringList({"u3", "u4", "u5"}));
}

TEST(ForwardTargets, ARemarkNamesTheTargetBeforeTheLastKnownAndTheConversationName)
{
    const Chat direct = chat("c1", "direct", "u2", "Ann");
    const SessionPeer known{.id = "u2", .name = "Annie"};
    struct Case {
        const char* remark;
        std::optional<SessionPeer> lastKnown;
        const char* shown;
    };
    for (const Case& c : {Case{"Boss", known, "Boss"}, Case{"", known, "Annie"}, Case{"", std::nullopt, "Ann"}}) {
        const ForwardTarget t = forwardTargetFor(direct, "Chat", c.lastKnown, "u1", c.remark, "Notes");
        EXPECT_EQ(t.displayName, c.shown) << c.remark;
        EXPECT_EQ(t.recipientId, "u2");
        EXPECT_EQ(t.chatType, "direct");
    }
    // A group keeps its own name whatever remark a member has.
    Chat group = chat("g1", "group");
    group.title = "Team";
    EXPECT_EQ(forwardTargetFor(group, "Chat", known, "u1", "Boss"), (ForwardTarget{"g1", "g1", "group", "Team"}));
    // The notes go to the user's own id under the notes title.
    EXPECT_EQ(forwardTargetFor(chat("n1", "self"), "Chat", std::nullopt, "u1", {}, "Notes"),
              (ForwardTarget{"n1", "u1", "direct", "Notes"}));
}

TEST(ForwardTargets, MentionsAreOfferedOnlyForASingleGroupTarget)
{
    const ForwardTarget group{"g1", "g1", "group", "Team"};
    const ForwardTarget direct{"c1", "u2", "direct", "Ann"};
    EXPECT_EQ(mentionSessionForTargets({group}), std::optional<QString>("g1"));
    EXPECT_EQ(mentionSessionForTargets({group, direct}), std::nullopt);
    EXPECT_EQ(mentionSessionForTargets({direct}), std::nullopt);
}

} // namespace
