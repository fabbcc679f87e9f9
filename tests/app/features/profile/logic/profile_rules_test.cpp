/*
 * Checks the decisions behind the profile page and the avatar card as plain functions, with no
 * window or service. Facts about an account go in, and tiles, texts, card actions or a rectangle
 * come out, mostly from tables whose first field names the case when it fails. Several rules
 * depend on the friends list, so the tables also cover a list that has not loaded yet.
 */
#include "app/features/profile/logic/profile_rules.h"

#include <gtest/gtest.h>

namespace {

using T = ProfileTile;

TEST(ProfileRulesTest, TilesByKindOfAccount)
{
    struct Case {
        const char* account;
        ProfileFacts facts;
        QList<ProfileTile> tiles;
        bool remarkLine;
    };
    // The tiles are compared in order. Being the user's own profile outweighs the other facts, so
    // a listed chat and hidden moments add nothing there. A friendship without a value means it is
    // not known yet, and then neither a friend request nor a deletion is offered. For a stranger,
    // a listed chat or hidden moments is enough to bring in doNotDisturb. The remark line goes
    // with friendship, except for the user's own agent.
    const std::vector<Case> cases = {
        {"own profile, even with a chat and hidden moments", {.self = true, .friendship = false, .directChatListed = true, .momentsHidden = true},
         {T::startChat}, false},
        {"friend", {.friendship = true}, {T::startChat, T::doNotDisturb, T::reportOrBlock, T::deleteFriend}, true},
        {"stranger", {.friendship = false}, {T::friendRequest, T::reportOrBlock}, false},
        {"stranger with a listed chat", {.friendship = false, .directChatListed = true},
         {T::friendRequest, T::doNotDisturb, T::reportOrBlock}, false},
        {"stranger whose moments are hidden", {.friendship = false, .momentsHidden = true},
         {T::friendRequest, T::doNotDisturb, T::reportOrBlock}, false},
        {"while the friends list loads", {.friendship = std::nullopt}, {T::reportOrBlock}, false},
        {"own agent", {.myAgent = true, .friendship = true, .directChatListed = true},
         {T::startChat, T::doNotDisturb, T::agentManage}, false},
        {"own agent before the friends list", {.myAgent = true, .friendship = std::nullopt}, {T::startChat, T::agentManage}, false},
        {"another user's agent, a friend", {.friendship = true}, {T::startChat, T::doNotDisturb, T::reportOrBlock, T::deleteFriend}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(profileTilesFor(c.facts), c.tiles) << c.account;
        EXPECT_EQ(profileShowsRemarkLine(c.facts), c.remarkLine) << c.account;
    }
}

TEST(ProfileRulesTest, DoNotDisturbSummary)
{
    // The first flag stands for messages and the second for moments. With both off there is no
    // summary at all, which is not the same as an empty text.
    EXPECT_EQ(peerDndSummary(true, true), "Messages & Moments");
    EXPECT_EQ(peerDndSummary(true, false), "Messages");
    EXPECT_EQ(peerDndSummary(false, true), "Moments");
    EXPECT_EQ(peerDndSummary(false, false), std::nullopt);
}

TEST(ProfileRulesTest, SharedCardNamesTheAccountWithoutBrackets)
{
    EXPECT_EQ(shareCardText({.id = "usr_1", .name = "Ben Demo"}), "[Ben Demo's contact card](halvorn://u/usr_1)");
    // Square and round brackets would break the Markdown link around the name, so they are removed
    // and the ends trimmed: " [Ben] (x) " becomes "Ben x". When nothing is left of the name, the
    // id takes its place.
    EXPECT_EQ(shareCardText({.id = "usr_1", .name = " [Ben] (x) "}), "[Ben x's contact card](halvorn://u/usr_1)");
    EXPECT_EQ(shareCardText({.id = "usr_1", .name = "[]()[( )]"}), "[usr_1's contact card](halvorn://u/usr_1)");
}

TEST(ProfileRulesTest, AgentOwnerLineNamesAFriendByRemark)
{
    const QList<Friendship> friends{{.id = "o1", .name = "Olga", .remark = "Mum"}, {.id = "o2", .name = "Otto"}};
    EXPECT_EQ(agentOwnerFriendName(friends, "o1"), "Mum");
    EXPECT_EQ(agentOwnerFriendName(friends, "o2"), "Otto");
    // An owner who is not among the friends gives an empty name, and agentSharedByLine turns that
    // into the wording without a name.
    EXPECT_EQ(agentOwnerFriendName(friends, "o3"), "");
    EXPECT_EQ(agentOwnerFriendName(friends, ""), "");
    EXPECT_EQ(agentSharedByLine("Otto"), "An Agent shared by your friend Otto");
    EXPECT_EQ(agentSharedByLine(""), "An Agent shared by a friend");
}

TEST(ProfileRulesTest, CardActionsByCallAndAccount)
{
    using M = AvatarCardActions::Main;
    const QList<Friendship> friends{{.id = "f1", .name = "Fay"}, {.id = "o1", .name = "Olga"}};
    const UserProfile person{.id = "p1", .name = "Pia"};
    const UserProfile strangersAgent{.id = "a1", .name = "Bot", .type = "agent", .ownerId = "o1"};
    const UserProfile myAgent{.id = "a2", .name = "Mine", .type = "agent", .ownerId = "me"};
    // The owner o9 is not in the friends list but the agent's own id f1 is, so it is the
    // friendship with the agent itself that allows a message.
    const UserProfile friendAgent{.id = "f1", .name = "Fay", .type = "agent", .ownerId = "o9"};
    struct Case {
        const char* what;
        AvatarPopoverCta cta;
        UserProfile profile;
        QString author;
        AvatarCardActions actions;
    };
    // With viewProfile the kind of account makes no difference. With sendMessage, an agent that is
    // neither the user's own nor a friend gets the owner caption in place of the message button,
    // and the moment extras appear unless the author is the user.
    const std::vector<Case> cases = {
        {"a transcript's sender", AvatarPopoverCta::viewProfile, person, "p1", {.main = M::viewProfile}},
        {"a transcript's agent", AvatarPopoverCta::viewProfile, strangersAgent, "a1", {.main = M::viewProfile}},
        {"a moment's author", AvatarPopoverCta::sendMessage, person, "p1", {.main = M::sendMessage, .momentExtras = true}},
        {"the user's own moment", AvatarPopoverCta::sendMessage, {.id = "me", .name = "Me"}, "me", {.main = M::sendMessage}},
        {"a stranger's agent", AvatarPopoverCta::sendMessage, strangersAgent, "a1",
         {.main = M::ownerCaption, .ownerCaption = "An Agent shared by your friend Olga", .momentExtras = true}},
        {"the user's own agent", AvatarPopoverCta::sendMessage, myAgent, "a2", {.main = M::sendMessage, .momentExtras = true}},
        {"a befriended agent", AvatarPopoverCta::sendMessage, friendAgent, "f1", {.main = M::sendMessage, .momentExtras = true}},
    };
    for (const Case& c : cases) EXPECT_EQ(avatarCardActionsFor(c.cta, c.profile, c.author, "me", friends), c.actions) << c.what;
    // While the friends list loads it counts as empty: a friend's agent reads as a stranger's.
    EXPECT_EQ(avatarCardActionsFor(AvatarPopoverCta::sendMessage, friendAgent, "f1", "me", {}).main, M::ownerCaption);
    // Without a friends list the owner o1 cannot be named either, so the caption falls back to its
    // general form.
    EXPECT_EQ(avatarCardActionsFor(AvatarPopoverCta::sendMessage, strangersAgent, "a1", "me", {}).ownerCaption,
              "An Agent shared by a friend");
}

TEST(ProfileRulesTest, CardPlacement)
{
    struct Case {
        const char* where;
        QSize window;
        QPoint click;
        QSize card;
        QRect placed;
    };
    // The card goes 8 right of and below the click, or 8 to the other side when it does not fit.
    // For a click at x 1195 the left side gives 1195 - 8 - 320 = 867, and the margin of 16 on the
    // right pulls that to 1200 - 320 - 16 = 864. For a click at y 700 the place above is 700 - 8 -
    // 300 = 392. The lowest values are 16 for x and 24 for y, and the size is cut to 320 by the
    // window height less 40 before placing.
    const std::vector<Case> cases = {
        {"beside the pointer", {1200, 800}, {100, 100}, {320, 300}, {108, 108, 320, 300}},
        {"no room on the right: to the left, clamped", {1200, 800}, {1195, 100}, {320, 300}, {864, 108, 320, 300}},
        {"no room on the right, farther in", {1200, 800}, {1000, 100}, {320, 300}, {672, 108, 320, 300}},
        {"near the bottom: above the pointer", {1200, 800}, {100, 700}, {320, 300}, {108, 392, 320, 300}},
        {"above, but never above 24", {1200, 800}, {100, 200}, {320, 700}, {108, 24, 320, 700}},
        {"taller than the window: cut to H - 40", {1200, 800}, {100, 400}, {320, 1000}, {108, 24, 320, 760}},
        {"wider than 320: kept at 320", {1200, 800}, {100, 100}, {500, 200}, {108, 108, 320, 200}},
        {"close to the left edge", {1200, 800}, {0, 0}, {320, 200}, {16, 24, 320, 200}},
    };
    for (const Case& c : cases) EXPECT_EQ(avatarCardGeometry(c.window, c.click, c.card), c.placed) << c.where;
}

} // namespace
