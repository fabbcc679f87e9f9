/*
 * Checks how a service id splits into an adapter and an instance number, and what a host answers
 * for the methods it leaves to the base class.
 */
#include "app/core/services/local_agent/local_agent_host.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace {

TEST(ServiceIds, AdapterAndInstanceNumber)
{
    struct Case {
        const char* id;
        const char* adapter;
        std::optional<int> instance;
    };
    // A number counts from 2 up, in plain digits without a leading zero: "ollama#2" gives 2, while
    // "x#1", "x#02" and "x#2a" give none but still lose their suffix. With nothing before the '#',
    // as in "#2", the id stays whole.
    const Case cases[] = {
        {"claudecode", "claudecode", std::nullopt},
        {"ollama#2", "ollama", 2},
        {"#2", "#2", std::nullopt},
        {"deepseek#13", "deepseek", 13},
        {"x#1", "x", std::nullopt},
        {"x#02", "x", std::nullopt},
        {"x#2a", "x", std::nullopt},
        {"x#", "x", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(adapterIdOf(c.id), QString(c.adapter)) << c.id;
        EXPECT_EQ(instanceNumberOf(c.id), c.instance) << c.id;
    }
}

class PlainHost : public LocalAgentHost {
public:
    QString id() const override { return "plain"; }
    QString displayName() const override { return "Plain"; }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::modelApi; }
    QCoro::Task<HostProbe> probe() const override { co_return HostProbe{HostProbeState::ready, {}, {}}; }
    QCoro::Task<HostTurn> run(HostRunRequest) const override { co_return HostTurn{}; }
};

TEST(HostContract, DefaultsAndTurnOutcome)
{
    // forInstance is expected to hand back this very object, ignoring the id and name passed in.
    auto host = std::make_shared<const PlainHost>();
    EXPECT_EQ(host->forInstance("plain#2", QString("Two")).get(), host.get());
    EXPECT_TRUE(QCoro::waitFor(host->listProfiles()).isEmpty());
    EXPECT_FALSE(host->allowsInstances() || host->usesListingToken() || host->withholdsPageReader());
    EXPECT_FALSE(host->installUrl().has_value());

    // The failure field alone decides: partial text does not turn a failed turn into a good one,
    // and a turn without text or failure reads as an empty reply.
    HostTurn failedWithText{QString("partial"), {}, HostTurnFailure::other, {}, {}};
    EXPECT_TRUE(failedWithText.failed());
    HostTurn empty;
    EXPECT_FALSE(empty.failed());
    EXPECT_EQ(empty.reply(), QString());
}

} // namespace
