// The profile picker of a profile-binding service on the new-agent page (a profile of the same
// host another agent holds is refused, the picked one sets profile, home and name, and create
// binds it), the continue-on-desktop sheet with its seen preference and address rules, and the
// pulsing dots of the checking label on virtual time.
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/add_service_sheet.h"
#include "app/features/local_agents/presentation/create_local_agent_page.h"
#include "app/core/widgets/shared/education_block.h"
#include "app/features/local_agents/presentation/desktop_handoff_sheet.h"
#include "app/features/local_agents/presentation/host_profile_picker_page.h"
#include "platform/motion/reduced_motion.h"
#include "platform/time/virtual_clock.h"
#include "platform/widgets/modal_route.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "tests/support/fake_service/fake_response.h"
#include "tests/support/run_task.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Widgets are hosted in the fixture's window and driven by clicks, direct calls and a virtual
// clock. A profile picker loads its rows from the host's listProfiles(), a click on a free row
// hands the choice back to the new-agent page, and create() turns it into a binding that the test
// reads back from the provider. The host object is shared by the test and the picker, so its list
// has to be filled before a picker is built. The handoff tests show a sheet over a base widget and
// await its result, while the dot tests compare the formula for one moment with a running control.
class ProfileTestHost : public TabTestHost {
public:
    ProfileTestHost() : TabTestHost("hermes", "Hermes", LocalAgentServiceKind::openSourceCli) {}
    // This command appears in the picker's empty text, as "Run hermes profile create <name>", so
    // changing it breaks that expectation.
    std::optional<QString> terminalCommand() const override { return QString("hermes"); }
    // The list is copied when the coroutine runs, so a change to profiles afterwards does not
    // reach a picker that has already loaded.
    QCoro::Task<QList<HostProfileOption>> listProfiles() const override { co_return profiles; }
    QList<HostProfileOption> profiles;
};

class ProfilePickerTest : public LocalAgentsTabFixture {
protected:
    // The wait is needed because rows appear after the picker's load has finished. The helper
    // returns void because ASSERT_TRUE leaves a function with a plain return, which ends this
    // helper and not the calling test.
    void clickRow(const QString& id)
    {
        QWidget* row = nullptr;
        // The lookup is repeated on each try, so a row that is still absent or hidden just keeps
        // the wait going.
        ASSERT_TRUE(spinUntil([&] { return (row = window.findChild<QWidget*>("profile-" + id)) && row->isVisible(); }));
        // The centre is taken from rect(), in the row's own coordinates, which is what mouseClick
        // expects for the widget it is given.
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        settle();
    }
    std::shared_ptr<ProfileTestHost> hermes = std::make_shared<ProfileTestHost>();
};

} // namespace

TEST_F(ProfilePickerTest, APickedProfileBecomesTheAgentAndOneOfTheSameHostIsRefused)
{
    // The third value is the profile's home directory and the last one marks the profile the owner
    // uses. The homes differ, so the directory on the page later tells which profile was picked.
    hermes->profiles = {{"default", "default", dir.file("hermes"), true}, {"work", "work", dir.file("hermes/profiles/work"), false}};
    // This binding takes "work" on the host under test. Its nickname is the name the refusal
    // shows.
    LocalAgentBinding held = bind("agt_work", "hermes");
    held.hostProfile = QStringLiteral("work");
    held.nickname = QStringLiteral("Worker");
    runTask(scope->read(localAgentsProvider.notifier)->add(held));
    // The same profile name as the free row, but on another host. If the check compared names
    // without the host, "default" would be refused below.
    LocalAgentBinding other = bind("agt_other", "codex");
    other.hostProfile = QStringLiteral("default");
    runTask(scope->read(localAgentsProvider.notifier)->add(other));

    auto* page = new CreateLocalAgentPage(*scope, {hermes}, 0);
    host(page);
    ASSERT_TRUE(page->bindsProfile());
    EXPECT_FALSE(page->createButton()->isEnabled()) << "no profile yet";
    page->pickProfile();
    SelectHostProfilePage* picker = nullptr;
    // The picker has to exist and also have finished loading, since a click needs rows to land on.
    ASSERT_TRUE(spinUntil([&] { return (picker = window.findChild<SelectHostProfilePage*>()) && !picker->loading(); }));
    saveScreen("profile-picker");
    clickRow("work");
    EXPECT_EQ(snackText(), "That identity is already \u201CWorker\u201D");
    EXPECT_TRUE(window.findChild<SelectHostProfilePage*>()) << "the picker stays open";

    clickRow("default"); // only a binding of the same host counts as taken
    // The choice reaches the page after the click has returned, so the test waits for it before it
    // reads the value.
    ASSERT_TRUE(spinUntil([&] { return page->profile().has_value(); }));
    EXPECT_EQ(*page->profile(), "default");
    EXPECT_EQ(page->directory(), dir.file("hermes"));
    EXPECT_EQ(page->nameField()->text(), "default");
    EXPECT_TRUE(page->createButton()->isEnabled());

    // The replies are set up before create(), because runTask takes that call to its end and
    // leaves no later moment to add them.
    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "HC-8"}}));
    fake.rest("POST", "/agents/connect")
        .reply(FakeResponse::ok({{"agent", {{"id", "agt_prof"}, {"user_id", "u_prof"}, {"owner_id", "u_owner"}}},
                                 {"access_token", "at"}, {"refresh_token", "rt"}, {"conversation", {{"id", "c_prof"}}}}));
    fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());
    // The name filled in from the profile can still be edited. The binding must keep "default" as
    // its profile whatever the agent is called.
    page->nameField()->setText("Me at home");
    runTask(page->create());
    // The lookup goes by the picked profile's home, so a binding made with another directory would
    // not be found and the ASSERT would stop the test.
    const std::optional<LocalAgentBinding> made = scope->read(localAgentsProvider.notifier)->bindingForWorkdir(dir.file("hermes"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->hostId, "hermes");
    EXPECT_EQ(made->hostProfile, std::optional<QString>("default"));
}

TEST_F(ProfilePickerTest, NoProfilesShowTheHostsOwnCommandAndTheOwnersProfileIsMarked)
{
    // The host's list is still empty here, so loading ends with no rows and the text takes their
    // place.
    SelectHostProfilePage empty(hermes, {});
    ASSERT_TRUE(spinUntil([&] { return !empty.loading(); }));
    EXPECT_EQ(empty.emptyText(), "Run hermes profile create <name> in a terminal to make one, then come back.");

    hermes->profiles = {{"default", "default", "/h", true}, {"lab", "lab", "/h/lab", false}};
    SelectHostProfilePage listed(hermes, {});
    ASSERT_TRUE(spinUntil([&] { return !listed.loading(); }));
    EXPECT_TRUE(listed.emptyText().isEmpty());
    // Collects the label texts inside one row, so that a mark on another row cannot satisfy the
    // check. The id must be a listed one, since the found row is used directly.
    auto labelsOf = [&](const QString& id) {
        QStringList texts;
        for (QLabel* l : listed.findChild<QWidget*>("profile-" + id)->findChildren<QLabel*>()) texts.append(l->text());
        return texts;
    };
    EXPECT_TRUE(labelsOf("default").contains("the one you use"));
    EXPECT_FALSE(labelsOf("lab").contains("the one you use"));
}

TEST(DesktopHandoffRules, TheShortAddressAndTheLabelRuns)
{
    EXPECT_EQ(desktopHandoffPrettyUrl("https://www.halvorn.example/chat//"), "halvorn.example/chat");
    EXPECT_EQ(desktopHandoffPrettyUrl("halvorn.example"), "halvorn.example");
    // The flag marks the run that is the address. An address at the start or the end leaves no
    // empty run beside it, and a label without the address stays one plain run.
    EXPECT_EQ(desktopHandoffDownloadRuns("Get the desktop app at x.example", "x.example"),
              (QList<DesktopHandoffRun>{{"Get the desktop app at ", false}, {"x.example", true}}));
    EXPECT_EQ(desktopHandoffDownloadRuns("x.example, get it", "x.example"),
              (QList<DesktopHandoffRun>{{"x.example", true}, {", get it", false}}));
    EXPECT_EQ(desktopHandoffDownloadRuns("Download", "x.example"), (QList<DesktopHandoffRun>{{"Download", false}}));
}

TEST_F(ProfilePickerTest, TheHandoffSheetContinuesWithTrueIsDismissedWithNoneAndIsRememberedAsSeen)
{
    auto* base = new QWidget;
    host(base);
    const DesktopHandoffPrefs seen(prefs);
    EXPECT_FALSE(runTask(seen.readSeen()));
    bool closed = false;
    std::optional<bool> outcome;
    // The outcome is stored before closed is set, so whoever waits for closed can read it. The
    // coroutine uses the lambda's captures after it has been suspended, so the lambda needs a name
    // and a life longer than both tasks.
    auto run = [&]() -> Task<void> {
        Task<std::optional<bool>> showing = showAgentDesktopHandoffSheet(base, "https://www.halvorn.example/chat/");
        outcome = co_await std::move(showing);
        closed = true;
        co_await seen.markSeen();
    };
    Task<void> first = run();
    DesktopHandoffSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = window.findChild<DesktopHandoffSheet*>()) != nullptr; }));
    EXPECT_TRUE(sheet->hasDownload());
    EXPECT_NE(sheet->findChild<LocalAgentsHeroIllustration*>(), nullptr) << "the kit's illustration";
    saveScreen("desktop-handoff");
    auto* download = sheet->findChild<QLabel*>("handoff-download");
    ASSERT_TRUE(download);
    EXPECT_TRUE(download->text().contains("halvorn.example/chat")) << download->text().toStdString();
    EXPECT_FALSE(download->text().contains("https://"));
    auto* go = sheet->findChild<AppButton*>("handoff-continue");
    ASSERT_TRUE(go);
    go->click();
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    EXPECT_EQ(outcome, std::optional<bool>(true));
    EXPECT_TRUE(runTask(seen.readSeen()));
    EXPECT_EQ(prefs->getBool("agent_desktop_handoff_seen"), std::optional<bool>(true));

    closed = false;
    // Set to true beforehand, so that the empty outcome below must have been written by the second
    // showing.
    outcome = true;
    Task<void> second = run();
    // A route left from the first showing may still be listed, so the wait asks for a last route
    // that is open as well as for a sheet.
    ASSERT_TRUE(spinUntil([&] {
        const QList<ModalRoute*> routes = ModalRoute::routesOf(&window);
        return !routes.isEmpty() && !routes.last()->isClosed() && window.findChild<DesktopHandoffSheet*>();
    }));
    ModalRoute::routesOf(&window).last()->close(); // as Esc or the barrier would
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    EXPECT_EQ(outcome, std::nullopt) << "dismissed";

    DesktopHandoffSheet bare(QString{});
    EXPECT_FALSE(bare.hasDownload());
    EXPECT_FALSE(bare.findChild<QLabel*>("handoff-download"));
}

TEST_F(ProfilePickerTest, CheckingDotsPulseOnTheAppClockAndStandStillWithReducedMotion)
{
    // Opacity runs between 0.25 at rest and 1 at full strength, and the dots are a third of a
    // cycle apart. Half strength is therefore 0.25 + 0.75 * 0.5 = 0.625, and dot 1 at progress 0
    // stands at phase 1/3.
    EXPECT_DOUBLE_EQ(CheckingDots::dotOpacityAt(0.0, 0), 1.0);
    EXPECT_DOUBLE_EQ(CheckingDots::dotOpacityAt(0.0, 2), 0.25) << "phase 2/3 is past the pulse";
    EXPECT_NEAR(CheckingDots::dotOpacityAt(0.25, 0), 0.625, 1e-6) << "half strength is half way on the symmetric curve";
    const double middle = CheckingDots::dotOpacityAt(0.0, 1);
    EXPECT_GT(middle, 0.25);
    EXPECT_LT(middle, 0.625) << "a third of the way in, the pulse is past its half";

    VirtualClock clock;
    // The clock is put in place before the dots are made, so their animation takes its time from
    // it and moves when the test advances it.
    ScopedClock useClock(clock);
    setReducedMotion(false);
    auto* dots = new CheckingDots("Checking");
    host(dots);
    ASSERT_TRUE(dots->animating());
    // A cycle thus lasts 1200 ms, and 300 / 1200 gives the progress of 0.25 used in the formula
    // above.
    clock.advance(300); // a quarter of the cycle
    EXPECT_NEAR(dots->dotOpacity(0), 0.625, 1e-6);
    EXPECT_NEAR(dots->dotOpacity(2), CheckingDots::dotOpacityAt(0.25, 2), 1e-6);
    dots->hide();
    EXPECT_FALSE(dots->animating()) << "the animation goes with the control";

    setReducedMotion(true);
    CheckingDots still("Checking");
    still.show();
    EXPECT_FALSE(still.animating());
    // Dot 1 would stand between 0.25 and 0.625 at the start of a moving cycle, so a full 1.0 shows
    // that the pulse is not applied.
    EXPECT_DOUBLE_EQ(still.dotOpacity(1), 1.0);
    // The setting does not belong to any object of this test, so it is set back by hand for the
    // tests that follow.
    setReducedMotion(false);
}
