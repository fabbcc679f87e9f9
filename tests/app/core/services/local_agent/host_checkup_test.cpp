/*
 * Checks the value logic that gathers the results of single host checks and reduces them to one
 * HostProbe, without starting any host. A checkup begins as pending, and calls on it can be
 * chained; they give back a changed checkup and leave the original alone, which lets many cases
 * share one base. The tests cover the reduction to a probe, the marking of unfinished checks as
 * skipped, and the check built from a tool-surface observation.
 */
#include "app/core/services/local_agent/host_checkup.h"

#include <gtest/gtest.h>

namespace {

HostCheck failing(HostCheckKind kind, std::optional<HostCheckHint> hint = std::nullopt, std::optional<QString> detail = {})
{
    return HostCheck{kind, HostCheckStatus::fail, detail, hint};
}

HostCheck passing(HostCheckKind kind)
{
    return HostCheck{kind, HostCheckStatus::pass, {}, {}};
}

// The probe is ready unless a check other than toolSurface has failed; checks that are still
// pending do not count against it. A missing version or detail shows up as an empty string in the
// ready and roundTrip cases, not as an absent value.
TEST(HostCheckup, ProjectsToAProbe)
{
    // The version is handed over together with the executable check, and later withCheck calls
    // without a version leave 1.2.3 in place.
    const HostCheckup base = HostCheckup::pending().withCheck(passing(HostCheckKind::executable), QString("1.2.3"));
    const HostCheckHint install{HostCheckHintKind::install, {}, {}};
    const HostCheckHint start{HostCheckHintKind::startHost, QString("dsh web"), QString("DeepSeek")};
    const HostCheckHint pick{HostCheckHintKind::pickExecutable, {}, {}};
    struct Case {
        const char* name;
        HostCheckup checkup;
        HostProbe probe;
    };
    // A failed executable is read through its hint. With install or no hint the host is
    // notInstalled and the known version is dropped. With startHost it is notRunning, and the
    // detail is the hint's command, "dsh web". With pickExecutable it is failed and keeps both the
    // version and the detail of the check.
    const Case cases[] = {
        {"nothing failed", base, {HostProbeState::ready, QString("1.2.3"), {}}},
        {"no version", HostCheckup::pending(), {HostProbeState::ready, QString(""), {}}},
        {"only toolSurface failing",
         base.withCheck(failing(HostCheckKind::toolSurface, HostCheckHint{HostCheckHintKind::toolSurfaceMissing, {}, {}})),
         {HostProbeState::ready, QString("1.2.3"), {}}},
        {"login", base.withCheck(failing(HostCheckKind::login, {}, QString("signed out"))),
         {HostProbeState::needsLogin, QString("1.2.3"), QString("signed out")}},
        {"connectivity", base.withCheck(failing(HostCheckKind::connectivity, {}, QString("timed out"))),
         {HostProbeState::failed, QString("1.2.3"), QString("timed out")}},
        {"roundTrip without detail", base.withCheck(failing(HostCheckKind::roundTrip)),
         {HostProbeState::failed, QString("1.2.3"), QString("")}},
        {"executable with install", base.withCheck(failing(HostCheckKind::executable, install)),
         {HostProbeState::notInstalled, {}, {}}},
        {"executable without hint", base.withCheck(failing(HostCheckKind::executable)), {HostProbeState::notInstalled, {}, {}}},
        {"executable with startHost", base.withCheck(failing(HostCheckKind::executable, start)),
         {HostProbeState::notRunning, {}, QString("dsh web")}},
        {"executable with pickExecutable", base.withCheck(failing(HostCheckKind::executable, pick, QString("bad file"))),
         {HostProbeState::failed, QString("1.2.3"), QString("bad file")}},
        {"the first failure in kind order",
         base.withCheck(failing(HostCheckKind::roundTrip, {}, QString("late"))).withCheck(failing(HostCheckKind::login, {}, QString("first"))),
         {HostProbeState::needsLogin, QString("1.2.3"), QString("first")}},
    };
    // In the last case roundTrip is added before login, yet login decides the result, so the order
    // of the kinds counts and not the order of the calls.
    for (const Case& c : cases) EXPECT_EQ(projectToProbe(c.checkup), c.probe) << c.name;
}

TEST(HostCheckup, SkippingAfterKeepsEarlierAndFinishedChecks)
{
    // roundTrip comes after login but already has a result, so it stays as pass. Only connectivity
    // and toolSurface, which are later than login and still pending, become skipped.
    const HostCheckup checkup = HostCheckup::pending()
                                    .withCheck(passing(HostCheckKind::executable), QString("0.9"))
                                    .withCheck(failing(HostCheckKind::login))
                                    .withCheck(passing(HostCheckKind::roundTrip))
                                    .skippingAfter(HostCheckKind::login);
    EXPECT_EQ(checkup.byKind(HostCheckKind::executable).status, HostCheckStatus::pass);
    EXPECT_EQ(checkup.byKind(HostCheckKind::login).status, HostCheckStatus::fail);
    EXPECT_EQ(checkup.byKind(HostCheckKind::connectivity), (HostCheck{HostCheckKind::connectivity, HostCheckStatus::skipped, {}, {}}));
    EXPECT_EQ(checkup.byKind(HostCheckKind::roundTrip).status, HostCheckStatus::pass);
    EXPECT_EQ(checkup.byKind(HostCheckKind::toolSurface).status, HostCheckStatus::skipped);
    EXPECT_EQ(checkup.version(), QString("0.9"));
    // All five kinds are present although only three were set, so byKind has an entry to return
    // for the untouched ones.
    EXPECT_EQ(checkup.checks().size(), 5);
    EXPECT_EQ(checkup.firstFailure()->kind, HostCheckKind::login);
    EXPECT_FALSE(HostCheckup::pending().firstFailure());
    // A check added without a version leaves the version absent, and it is not turned into an
    // empty string at this level.
    EXPECT_EQ(HostCheckup::pending().withCheck(passing(HostCheckKind::login)).version(), std::nullopt);
}

TEST(HostCheckup, ToolSurfaceCheck)
{
    // With false as the second argument even a good observation is skipped, and so is a missing
    // observation when the argument is true. A verdict needs both.
    EXPECT_EQ(toolSurfaceCheck(ToolSurfaceObservation{true, 12}, false).status, HostCheckStatus::skipped);
    EXPECT_EQ(toolSurfaceCheck(std::nullopt, true).status, HostCheckStatus::skipped);
    // The first field alone decides: the count is 12 here too, but the check fails and carries the
    // toolSurfaceMissing hint. On a pass the count becomes the detail, as the text "12".
    const HostCheck missing = toolSurfaceCheck(ToolSurfaceObservation{false, 12}, true);
    EXPECT_EQ(missing.status, HostCheckStatus::fail);
    EXPECT_EQ(missing.hint->kind, HostCheckHintKind::toolSurfaceMissing);
    EXPECT_EQ(toolSurfaceCheck(ToolSurfaceObservation{true, 12}, true),
              (HostCheck{HostCheckKind::toolSurface, HostCheckStatus::pass, QString("12"), {}}));
}

} // namespace
