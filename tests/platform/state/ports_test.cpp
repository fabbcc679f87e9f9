// Ports: what a scope leaves at its default, from providers of functions (ports by themselves),
// structs of callbacks declared member by member, and declared lookups.
#include "platform/state/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The first three members can be empty and so can show a missing binding, while label is plain
// data. That difference is what separates PORT_MEMBER from PORT_DATA in the struct test.
struct Doors {
    std::function<void()> open;
    std::function<int(int)> count;
    std::shared_ptr<int> keeper;
    QString label;
};

// Only this test's ports: the binary holds others.
std::vector<std::string> unboundNamed(ProviderContainer& scope, const std::string& prefix)
{
    std::vector<std::string> out;
    // rfind with position 0 matches only at the start of the string. The test is on p.port, but
    // the result holds p.name(), which can carry a member too, as in t2Doors.count. The order of
    // unboundPorts is kept, and the expected lists depend on it.
    for (const UnboundPort& p : unboundPorts(scope))
        if (p.port.rfind(prefix, 0) == 0) out.push_back(p.name());
    return out;
}

using Names = std::vector<std::string>;

TEST(StatePorts, AFunctionProviderIsAPortUntilTheScopeBindsItToAFunction)
{
    const Provider<std::function<void()>> reload{"t1Reload", [](Ref&) { return std::function<void()>([] {}); }};
    const Provider<std::function<void()>> opener{"t1Opener", [](Ref&) { return std::function<void()>(); }};
    const Provider<QString> plain{"t1Plain", [](Ref&) { return QString("x"); }};

    ProviderContainer bare;
    // A no-op default counts as unbound just like an empty one; a plain value is no port.
    EXPECT_EQ(unboundNamed(bare, "t1"), (Names{"t1Reload", "t1Opener"}));

    ProviderContainer bound({reload.overrideWithValue([] {}), opener.overrideWithValue(std::function<void()>())});
    EXPECT_EQ(unboundNamed(bound, "t1"), (Names{"t1Opener"})) << "bound to an empty function is still unbound";

    // The child binds opener alone, so the list comes out empty only if reload's binding is found
    // in its parent.
    ProviderContainer child(bound, {opener.overrideWithValue([] {})});
    EXPECT_TRUE(unboundNamed(child, "t1").empty()) << "a parent's binding counts for its children";
}

TEST(StatePorts, AStructPortListsEachEmptyMemberOnceTheScopeOverridesIt)
{
    const Provider<Doors> doors{"t2Doors", [](Ref&) { return Doors{}; }};
    // The declaration holds as long as this object lives, so it needs a named variable that lasts
    // until the final check.
    const PortDeclaration declared = declarePort(doors, PORT_MEMBER(Doors, open), PORT_MEMBER(Doors, count),
                                                 PORT_MEMBER(Doors, keeper), PORT_DATA(Doors, label));
    ProviderContainer bare;
    EXPECT_EQ(unboundNamed(bare, "t2"), (Names{"t2Doors"})) << "not overridden: the whole port waits";

    // Only open is filled. count and keeper stay empty and are listed in the order they were
    // declared; label is empty as well but was declared as data.
    ProviderContainer some({doors.overrideWith([](Ref&) {
        Doors d;
        d.open = [] {};
        return d;
    })});
    EXPECT_EQ(unboundNamed(some, "t2"), (Names{"t2Doors.count", "t2Doors.keeper"}));

    ProviderContainer all({doors.overrideWith([](Ref&) {
        return Doors{[] {}, [](int n) { return n; }, std::make_shared<int>(1), {}};
    })});
    EXPECT_TRUE(unboundNamed(all, "t2").empty()) << "a data field is never reported";
}

TEST(StatePorts, DeclarationsDecideOverTheFunctionsOwnEntryAndLeaveWithTheirObject)
{
    const Provider<std::function<int()>> clock{"t3Clock", [](Ref&) { return std::function<int()>([] { return 1; }); }};
    const Provider<std::shared_ptr<int>> sink{"t3Sink", [](Ref&) { return std::make_shared<int>(0); }};
    const Provider<QSet<QString>> lookup{"t3Lookup", [](Ref&) { return QSet<QString>(); }};
    // The scope is built before the declarations and asked again after they are gone, so both
    // answers depend on the declarations in force at the moment of the call.
    ProviderContainer bare;
    {
        const PortDeclaration works = portWorksUnbound(clock);
        const PortDeclaration sinkPort = declarePort(sink);
        const PortDeclaration lookupPort = declarePort(lookup);
        EXPECT_EQ(unboundNamed(bare, "t3"), (Names{"t3Sink", "t3Lookup"})) << "the real default needs no binding";
        // The override of a pointer may answer none for a while (no database while signed out).
        ProviderContainer bound({sink.overrideWithValue(nullptr), lookup.overrideWithValue({})});
        EXPECT_TRUE(unboundNamed(bound, "t3").empty()) << "a pointer and a lookup are bound by overriding";
        // The names are asked for without a scope and may include ports of other tests, so the
        // check searches for one name instead of comparing the whole list.
        const std::vector<std::string> names = declaredPortNames();
        EXPECT_NE(std::find(names.begin(), names.end(), "t3Lookup"), names.end());
    }
    // t3Sink and t3Lookup drop out here: without a declaration a pointer or a set is no port,
    // whereas a std::function is one by its type.
    EXPECT_EQ(unboundNamed(bare, "t3"), (Names{"t3Clock"})) << "without its declaration the function is a port again";
}

TEST(StatePorts, APortWhoseValueCannotBeBuiltIsListedWithTheReason)
{
    const Provider<std::function<void()>> broken{"t4Broken", [](Ref&) -> std::function<void()> { return [] {}; }};
    // The lambda has no return statement, so the return type must be written out or it would be
    // deduced as void. The exception's text ends up in the listed name instead of escaping from
    // unboundPorts.
    ProviderContainer scope({broken.overrideWith([](Ref&) -> std::function<void()> { throw std::runtime_error("no database"); })});
    EXPECT_EQ(unboundNamed(scope, "t4"), (Names{"t4Broken.(unreadable: no database)"}));
}

} // namespace
