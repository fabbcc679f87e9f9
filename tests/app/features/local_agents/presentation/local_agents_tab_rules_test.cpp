// The tab's rules without widgets: tiles per row, the Agents section's cards and order, the
// services offered for a new agent, and which deletion failures mean "already gone".
#include "app/features/local_agents/presentation/local_agents_tab_rules.h"

#include "app/core/network/api_exception.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "platform/http/http_types.h"

#include <gtest/gtest.h>

namespace {

// A host reduced to its id, which also serves as its display name, so expectations can be written
// as plain id lists.
class RulesHost : public LocalAgentHost {
public:
    explicit RulesHost(QString id) : id_(std::move(id)) {}
    QString id() const override { return id_; }
    QString displayName() const override { return id_; }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::proprietaryCli; }
    QCoro::Task<HostProbe> probe() const override { co_return HostProbe{HostProbeState::ready}; }
    QCoro::Task<HostTurn> run(HostRunRequest) const override { co_return HostTurn{}; }

private:
    QString id_;
};

// Sets just the fields these rules are tested on. The conversation is empty by default, which the
// identity rule treats as holding none.
LocalAgentBinding bindingOf(const QString& agentId, const QString& hostId = "claudecode", const QString& conversation = {})
{
    LocalAgentBinding b;
    b.agentId = agentId;
    b.hostId = hostId;
    b.conversationId = conversation;
    return b;
}

QList<QString> idsOf(const QList<LocalAgentsHostPtr>& hosts)
{
    QList<QString> ids;
    for (const auto& h : hosts) ids.append(h->id());
    return ids;
}

} // namespace

TEST(LocalAgentsTabRules, TilesFitAsManyColumnsAsTheMinimumAllows)
{
    struct Case {
        double width;
        double min;
        LocalAgentsTileFit fit;
    };
    // Expected values are {columns, tile width} with a gap of 12 between tiles. Two tiles of 216
    // need 216 + 12 + 216 = 444, so 443 falls back to one column of the full width. At 700, three
    // need 648 + 24 = 672 and fit, while four would need 900; the spare width is shared out,
    // giving (700 - 24) / 3, about 225.3 each. With a minimum of 300 the same step lies at 612.
    const Case cases[] = {
        {100, 216, {1, 100}},     // narrower than one tile: one column filling the width
        {444, 216, {2, 216}},     // exactly two tiles and a gap
        {443, 216, {1, 443}},
        {700, 216, {3, (700 - 24) / 3.0}},
        {612, 300, {2, 300}},
        {611, 300, {1, 611}},
    };
    for (const Case& c : cases) EXPECT_EQ(localAgentsTileFit(c.width, c.min), c.fit) << c.width << " / " << c.min;
}

TEST(LocalAgentsTabRules, TheSavedOrderLeadsThenNewCardsFollowInTheirOwnOrder)
{
    // The identity and the pipe share "scope-1" on purpose: the identity's key is made from the
    // scope ("m:scope-1"), the pipe's from its agent id ("p:agt_p"), so the two cards stay
    // distinct.
    const QList<LocalAgentsChannelAgent> identities{{"scope-1", {"agt_m", "u_m", "c_m", "Mono"}, {}}};
    const QList<LocalAgentsChannelPipe> pipes{{"scope-1", {"agt_p", "u_p", "c_p", "Pipe"}}};
    const QList<LocalAgentBinding> bindings{bindingOf("A"), bindingOf("B")};
    const QList<QString> present = localAgentsPresentBoardKeys(identities, bindings, pipes);
    // Without a saved order the cards run identities, then bindings, then pipes.
    EXPECT_EQ(present, (QList<QString>{"m:scope-1", "a:A", "a:B", "p:agt_p"}));
    // "a:gone" is saved but no longer present, so it is dropped. "a:B" and "a:A" keep their saved
    // order, and the two unsaved keys follow in the order they have in `present`.
    EXPECT_EQ(orderedBoardKeys({"a:B", "a:gone", "a:A"}, present),
              (QList<QString>{"a:B", "a:A", "m:scope-1", "p:agt_p"}));
}

TEST(LocalAgentsTabRules, AnIdentityWhoseConversationABindingHoldsIsShownByTheBinding)
{
    const QList<LocalAgentsChannelAgent> identities{{"s1", {"agt_1", "u1", "c1", "One"}, {}},
                                                    {"s2", {"agt_2", "u2", "c2", "Two"}, {}},
                                                    {"s3", {"agt_3", "u3", "", "Three"}, {}}};
    // Binding A holds "c1", which hides s1. Nobody holds "c2", so s2 stays. s3 and binding B both
    // have an empty conversation, and two empty values must not count as a match, or s3 would
    // vanish.
    const QList<LocalAgentsChannelAgent> visible =
        localAgentsVisibleIdentities(identities, {bindingOf("A", "claudecode", "c1"), bindingOf("B", "claudecode", "")});
    ASSERT_EQ(visible.size(), 2);
    EXPECT_EQ(visible[0].scope, "s2");
    EXPECT_EQ(visible[1].scope, "s3") << "an empty binding conversation claims nothing";
}

TEST(LocalAgentsTabRules, TheDeviceChannelIsOfferedWhenDeclaredOrNotYetBound)
{
    const auto claude = std::make_shared<RulesHost>("claudecode");
    const auto channel = std::make_shared<RulesHost>("machine-channel");
    const auto channel2 = std::make_shared<RulesHost>("machine-channel#2");
    const QList<LocalAgentsHostPtr> ready{claude, channel, channel2};
    EXPECT_EQ(idsOf(localAgentsOfferedForNewAgent(ready, {}, {})), (QList<QString>{"claudecode", "machine-channel", "machine-channel#2"}));
    // Both channels are now bound and neither is declared, so both drop out, while claudecode,
    // which isn't a channel, stays.
    const QList<LocalAgentBinding> bound{bindingOf("A", "machine-channel"), bindingOf("B", "machine-channel#2")};
    EXPECT_EQ(idsOf(localAgentsOfferedForNewAgent(ready, {}, bound)), (QList<QString>{"claudecode"}));
    // Declaring brings back a bound channel, judged by its full id: "machine-channel#2" returns,
    // and "machine-channel" does not.
    EXPECT_EQ(idsOf(localAgentsOfferedForNewAgent(ready, {"machine-channel#2"}, bound)),
              (QList<QString>{"claudecode", "machine-channel#2"}));
    // With the single ready host a bound channel, the result is an empty list, which callers have
    // to expect.
    EXPECT_TRUE(localAgentsOfferedForNewAgent({channel}, {}, {bindingOf("A", "machine-channel")}).isEmpty());
}

TEST(LocalAgentsTabRules, AJustAddedServiceIsPreselectedAndAppendedWhenNotReady)
{
    const auto a = std::make_shared<RulesHost>("a");
    const auto b = std::make_shared<RulesHost>("b");
    // The added host is a new object with the id "b", so the match has to be by id, not by
    // pointer. It isn't listed twice, and the index is that of the existing entry.
    const auto [withReady, at] = localAgentsOfferedWithAdded({a, b}, std::make_shared<RulesHost>("b"));
    EXPECT_EQ(idsOf(withReady), (QList<QString>{"a", "b"}));
    EXPECT_EQ(at, 1);
    // b isn't among the ready hosts here, so it goes to the end and the index points at the
    // appended entry.
    const auto [appended, last] = localAgentsOfferedWithAdded({a}, b);
    EXPECT_EQ(idsOf(appended), (QList<QString>{"a", "b"}));
    EXPECT_EQ(last, 1);
}

TEST(LocalAgentsTabRules, OnlyAServiceErrorSayingNotFoundMeansAlreadyGone)
{
    // Taking the exception by its own type keeps that type in the exception_ptr; a parameter of a
    // base type would slice it.
    auto of = [](auto e) { return std::make_exception_ptr(e); };
    EXPECT_TRUE(localAgentAlreadyGone(of(ApiException(404, "agent not found"))));
    EXPECT_TRUE(localAgentAlreadyGone(of(ApiException(10004, "Agent Not Found"))));
    // The wording decides, whatever the case of its letters: a 500 that says NOT FOUND counts, and
    // a 500 with another message doesn't.
    EXPECT_TRUE(localAgentAlreadyGone(of(ApiException(500, "NOT FOUND in directory"))));
    EXPECT_FALSE(localAgentAlreadyGone(of(ApiException(500, "internal error"))));
    // The right words in an exception that isn't a service error don't count, and a null pointer
    // is simply false.
    EXPECT_FALSE(localAgentAlreadyGone(of(std::runtime_error("not found"))));
    EXPECT_FALSE(localAgentAlreadyGone(nullptr));
    // Wraps a raw HTTP reply, so that the service's message has to be dug out of the body's "msg".
    auto statusError = [](int status, const QByteArray& body) {
        HttpClientResponse response;
        response.status = status;
        response.body = body;
        return std::make_exception_ptr(HttpError(HttpErrorKind::badResponse, "status", {}, response));
    };
    EXPECT_TRUE(localAgentAlreadyGone(statusError(404, R"({"code":404,"msg":"agent not found"})")));
    EXPECT_FALSE(localAgentAlreadyGone(statusError(500, R"({"code":500,"msg":"boom"})")));
    // Neither the 404 status nor the words in the HTML are enough: without a JSON message the
    // reply may not come from the service at all.
    EXPECT_FALSE(localAgentAlreadyGone(statusError(404, "<html>not found</html>"))) << "no service message";
}
