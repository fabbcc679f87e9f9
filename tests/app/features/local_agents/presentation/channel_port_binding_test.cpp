// The device channel on the Local Agents tab through the application's binding: the machine
// channel runtime activates an identity against the local service, and its card shows in a real
// window (under Xvfb, see the CMakeLists) with its state and sessions footer, "I'm back" while
// away, and its settings saved through the runtime; a pipe's card, and deleting the pipe and then
// the identity through their menus (service account first, then what the client keeps). With
// HALVORN_SCREENS_DIR set, the cards are saved there.
#include "app/bindings/local_agents_channel_port_binding.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/dialog_action_bar.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/presentation/channel_setup_page.h"
#include "app/features/local_agents/presentation/local_agents_cards.h"
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"
#include "platform/http/http_client.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QGuiApplication>
#include <QTest>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Joins the desktop page, the application's port binding and a running machine channel runtime to
// a chat service inside the test. SetUp signs in over HTTP, stores the token, rebuilds the scope
// with the binding and then starts the runtime; that order matters, since each step uses what the
// one before left. Tests change state through the runtime, the port or a card's menu and then wait
// for the others to follow. A page refresh builds new cards, so waits look a card up again instead
// of trusting an old pointer.
class LocalAgentsChannelWindowTest : public LocalAgentsTabFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X window (xvfb-run)";
        HttpClient http{{.baseUrl = fake.baseUrl()}};
        auto post = [&](const QString& path, const Json& body) {
            return runTask(http.send(HttpRequestOptions::withJson("POST", path, body))).json().value_or(Json())["data"];
        };
        post("/auth/sms/send", {{"phone", "+15550100041"}});
        // The code is read back from the service, so the send request has to come first.
        const Json session = post("/auth/sms/verify", {{"phone", "+15550100041"},
                                                       {"code", service.lastCode("+15550100041")->toStdString()}});
        runTask(secure->write("access_token", QString::fromStdString(session["access_token"].get<std::string>())));
        // The support directory override puts the channel's files under the fixture's own folder,
        // where later tests open them directly.
        rebuildScope({machineChannelSupportDirProvider.overrideWithValue(dir.file("channel")), localAgentsChannelPortBinding()},
                     false);
        // Read after the rebuild, so that the runtime comes from the new scope with its overrides.
        runtime = scope->read(machineChannelRuntimeProvider);
        runTask(runtime->start());
    }
    void TearDown() override
    {
        // Null when SetUp skipped before creating it, since TearDown runs in that case too.
        if (runtime) runTask(runtime->stop());
    }
    LocalAgentsChannelCard* card(LocalAgentsDesktopPage& page) const
    {
        LocalAgentsChannelCard* found = nullptr;
        // findChild compares the whole object name, so this finds the card called exactly
        // "machine-", with nothing after the dash. After twenty seconds without one the result is
        // null.
        spinUntil([&] { return (found = page.findChild<LocalAgentsChannelCard*>(QStringLiteral("machine-"))) != nullptr; },
                  20'000);
        return found;
    }

    void chooseFromMenu(const QString& label)
    {
        ContextMenuRow* row = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            // Hidden rows are passed over, so a menu that has closed but still exists is not
            // clicked by mistake.
            for (auto* r : window.findChildren<ContextMenuRow*>())
                if (r->isVisible() && r->item().label == label) row = r;
            return row != nullptr;
        }, 20'000)) << label.toStdString();
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    }
    void confirmDelete()
    {
        // Takes the first dialog frame found in the window, visible or not, so an earlier dialog
        // has to be gone before this is called again.
        AppDialogFrame* dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (dialog = window.findChild<AppDialogFrame*>()) != nullptr; }, 20'000));
        AppButton* confirm = nullptr;
        // The button is picked by its text, so the result does not depend on the order of the
        // action bar.
        for (AppButton* b : dialog->actionBar()->buttons())
            if (b->text() == QStringLiteral("Delete")) confirm = b;
        ASSERT_TRUE(confirm);
        QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
    }

    testsupport::LocalChatService service{fake};
    std::shared_ptr<MachineChannelRuntime> runtime;
};

} // namespace

TEST_F(LocalAgentsChannelWindowTest, AnActivatedIdentityIsACardWithItsStateSessionsAndAway)
{
    auto* page = new LocalAgentsDesktopPage(*scope);
    host(page);
    EXPECT_FALSE(page->findChild<LocalAgentsChannelCard*>()) << "no identity before the channel activates one";
    // This port is read before activation; the later check reads the provider again instead of
    // reusing it.
    const LocalAgentsChannelPort before = scope->read(localAgentsChannelPortProvider);
    ASSERT_TRUE(before.skillInstallText);
    EXPECT_FALSE(before.isActivated());

    runTask(runtime->ensureActivated(QString()));
    LocalAgentsChannelCard* identity = card(*page);
    ASSERT_TRUE(identity) << "the identity's card appears";
    EXPECT_EQ(identity->creds().agentId, runtime->view().identity->agentId);
    // The session count arrives some time after the card does. The lookup is repeated on each turn
    // because a refresh may have replaced the card, and the failure text allows for there being
    // none.
    EXPECT_TRUE(spinUntil([&] {
        identity = card(*page);
        return identity && identity->footerText() == QStringLiteral("Online \u00B7 No sessions running");
    }, 20'000)) << (identity ? identity->footerText().toStdString() : std::string());
    EXPECT_EQ(identity->menuLabels(), (QList<QString>{"Open chat", "Settings", "Delete"}));
    EXPECT_TRUE(identity->canDelete()) << "the runtime removes the identity's local side";
    EXPECT_TRUE(scope->read(localAgentsChannelPortProvider).isActivated());
    saveScreen("channel-card");

    // Away marks the footer and leads the menu with "I'm back", which clears it.
    runTask(runtime->setAway(true));
    ASSERT_TRUE(spinUntil([&] {
        identity = card(*page);
        return identity && identity->footerText().contains(QStringLiteral("Marked away"));
    }, 20'000));
    ASSERT_EQ(identity->menuLabels().value(0), QStringLiteral("I'm back"));
    // The menu is opened at a position in global coordinates, hence the mapping from the card's
    // centre.
    QPoint at = identity->mapToGlobal(identity->rect().center());
    identity->openMenu(at);
    ContextMenuRow* back = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (auto* r : window.findChildren<ContextMenuRow*>())
            if (r->isVisible() && r->item().label == QStringLiteral("I'm back")) back = r;
        return back != nullptr;
    }, 20'000));
    QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
    // The runtime's flag and the card's footer are waited for separately, because the page follows
    // the runtime with a delay.
    EXPECT_TRUE(spinUntil([&] { return !runtime->away(); }, 20'000));
    EXPECT_TRUE(spinUntil([&] {
        identity = card(*page);
        return identity && !identity->footerText().contains(QStringLiteral("Marked away"));
    }, 20'000));

    // The footer's "SKILL.md" link opens the setup page with the separate-agent text.
    page->actions().openChannelSkill();
    ChannelSetupPage* setup = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (setup = window.findChild<ChannelSetupPage*>()) != nullptr; }, 20'000));
    EXPECT_FALSE(setup->pending());
    saveScreen("channel-setup");
}

TEST_F(LocalAgentsChannelWindowTest, SettingsSaveThroughTheRuntimeAndAScopeItDoesNotHoldTakesNothing)
{
    runTask(runtime->ensureActivated(QString()));
    const LocalAgentsChannelPort port = scope->read(localAgentsChannelPortProvider);
    const QString text = port.renderSettings(QString());
    ASSERT_TRUE(text.contains(QStringLiteral("remote-prompts"))) << text.toStdString();
    // The replacement works on a copy, as QString::replace changes its object in place. It does
    // nothing when the line is absent, so the ASSERT_NE below stops the test if the default text
    // no longer contains "- pipe-max: 3".
    const QString edited = QString(text).replace(QStringLiteral("- pipe-max: 3"), QStringLiteral("- pipe-max: 5"));
    ASSERT_NE(edited, text);
    EXPECT_TRUE(runTask(port.saveSettings(QString(), edited)));
    EXPECT_EQ(runtime->settingsOf(QString()).pipeMax, 5);
    QFile file(runtime->settingsFileOf(QString()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must match the edited text exactly, so saving may not rewrite the settings from
    // parsed values.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), edited);

    EXPECT_FALSE(runTask(port.saveSettings(QStringLiteral("gone"), edited))) << "no identity holds that scope";
    // The issue's first field is a line index counted from zero: "# Settings" is 0, and "-
    // pipe-max: lots", whose value is not a number, is 1.
    const QList<QPair<int, QString>> issues = port.settingsIssues(QStringLiteral("# Settings\n- pipe-max: lots\n"));
    ASSERT_EQ(issues.size(), 1);
    EXPECT_EQ(issues[0].first, 1);

    // Once activated, the setup page hands out the separate-agent wording and text.
    ChannelSetupPage setup(*scope);
    EXPECT_FALSE(setup.pending());
    EXPECT_EQ(setup.leadText(), QStringLiteral("Connecting another AI tool? Hand it the lines below."));
}

TEST_F(LocalAgentsChannelWindowTest, APipeAndThenItsIdentityAreDeletedThroughTheirMenus)
{
    auto* page = new LocalAgentsDesktopPage(*scope);
    host(page);
    runTask(runtime->ensureActivated(QString()));
    // Pipe creation is allowed first, since the creation below is expected to succeed; if it does
    // not, the assertion prints the outcome's detail.
    runTask(runtime->setSetting(QString(), QStringLiteral("pipe-create"), QStringLiteral("allow")));
    const PipeCreateOutcome created = runTask(runtime->createPipe(QString(), QString()));
    ASSERT_EQ(created.result, PipeCreateResult::created) << created.detail.toStdString();
    // Both ids are copied now, because the views they come from are empty after the deletions.
    const QString pipeId = created.pipe->creds.agentId;
    const QString identityId = runtime->view().identity->agentId;

    LocalAgentsChannelCard* pipe = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (pipe = page->findChild<LocalAgentsChannelCard*>("pipe-" + pipeId)) != nullptr; },
                          20'000));
    // The card can exist before its footer settles, so a second wait looks for "Idle", the text of
    // a pipe with no bound session.
    ASSERT_TRUE(spinUntil([&] {
        pipe = page->findChild<LocalAgentsChannelCard*>("pipe-" + pipeId);
        return pipe && pipe->footerText().contains(QStringLiteral("Idle"));
    }, 20'000)) << (pipe ? pipe->footerText().toStdString() : std::string());
    EXPECT_TRUE(pipe->canDelete());
    saveScreen("pipe-card");
    // Saving the screen turns the event loop, and a refresh of the page builds its cards anew.
    pipe = page->findChild<LocalAgentsChannelCard*>("pipe-" + pipeId);
    ASSERT_TRUE(pipe);

    // The pipe: its account on the service, then its link, operator and stored entry.
    pipe->openMenu(pipe->mapToGlobal(pipe->rect().center()));
    chooseFromMenu(QStringLiteral("Delete"));
    confirmDelete();
    ASSERT_TRUE(spinUntil([&] { return !page->findChild<LocalAgentsChannelCard*>("pipe-" + pipeId); }, 20'000));
    // Exactly one request is expected, so a repeated deletion would fail here as well as a missing
    // one.
    EXPECT_EQ(fake.requests("DELETE", "/v1/agents/" + pipeId).size(), 1u);
    EXPECT_TRUE(runtime->pipeViews().isEmpty());
    EXPECT_TRUE(runTask(runtime->pipesOf(QString())).isEmpty());

    // The identity: its account, then its creds, tokens, settings file and flags.
    const QString settingsFile = runtime->settingsFileOf(QString());
    // The file has to exist beforehand, otherwise its absence at the end would prove nothing.
    ASSERT_TRUE(QFile::exists(settingsFile));
    LocalAgentsChannelCard* identity = card(*page);
    ASSERT_TRUE(identity && identity->canDelete());
    identity->openMenu(identity->mapToGlobal(identity->rect().center()));
    chooseFromMenu(QStringLiteral("Delete"));
    confirmDelete();
    // The runtime drops the identity first and the page follows, so the card's disappearance gets
    // a wait of its own below.
    ASSERT_TRUE(spinUntil([&] { return runtime->view().agents.isEmpty(); }, 20'000));
    EXPECT_EQ(fake.requests("DELETE", "/v1/agents/" + identityId).size(), 1u);
    EXPECT_TRUE(spinUntil([&] { return !page->findChild<LocalAgentsChannelCard*>(QStringLiteral("machine-")); }, 20'000));
    EXPECT_FALSE(QFile::exists(settingsFile));
    QFile creds(dir.file("channel/machine_channel_creds.json"));
    // Deleting the identity may leave no creds file at all, which is accepted; if one remains, it
    // must not mention the id.
    if (creds.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(creds.readAll().contains(identityId.toUtf8()));
    }
}

TEST_F(LocalAgentsChannelWindowTest, DeclaredServicesShowTheirRunCommandAndAWithdrawalRemovesTheDeclaration)
{
    // A second store over the same folder as the runtime's support directory, so the declarations
    // reach the application through the files.
    MachineServiceDeclarationStore store(dir.file("channel"));
    MachineServiceDeclaration runs;
    runs.scope = QStringLiteral("ops");
    runs.serviceId = QStringLiteral("machine-channel#2");
    runs.workdir = QStringLiteral("/work/ops");
    runs.conversationId = QStringLiteral("cnv_ops");
    runs.runCommand = QStringLiteral("ops-turn");
    // Copied from the first, so the two differ in scope, service id and the run command, which is
    // cleared here.
    MachineServiceDeclaration bare = runs;
    bare.scope = QStringLiteral("docs");
    bare.serviceId = QStringLiteral("machine-channel#3");
    bare.runCommand.clear();
    runTask(store.saveOne(runs));
    runTask(store.saveOne(bare));
    // The files were written without going through the provider, so it has to be told to load them
    // again. The reload is asynchronous, hence the wait.
    scope->invalidate(machineServiceDeclarationsProvider);
    ASSERT_TRUE(spinUntil([&] { return !scope->read(localAgentsChannelPortProvider).declaredIds().isEmpty(); }, 20'000));
    LocalAgentsChannelPort port = scope->read(localAgentsChannelPortProvider);
    // Both declarations are stored, but the one without a run command is not listed.
    EXPECT_EQ(port.declaredIds(), QList<QString>{"machine-channel#2"});
    EXPECT_FALSE(port.waitsForDeclaredService("machine-channel#2"));
    EXPECT_TRUE(port.waitsForDeclaredService("machine-channel#3")) << "declared without a run command";
    EXPECT_TRUE(port.waitsForDeclaredService("machine-channel#4")) << "not declared at all";
    // This id is not declared either, yet it does not wait, because it is not one of the
    // machine-channel ids.
    EXPECT_FALSE(port.waitsForDeclaredService("claudecode"));

    runTask(port.withdrawDeclaration("machine-channel#2"));
    // Loaded from disk to show that the withdrawal reached the file. It was asked for by service
    // id, and the entry stored under the scope "ops" is the one that went.
    const MachineDeclarationList left = runTask(store.loadAll());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, "docs");
    // No invalidate is called this time, so the withdrawal itself has to make the port refresh.
    ASSERT_TRUE(spinUntil([&] { return scope->read(localAgentsChannelPortProvider).declaredIds().isEmpty(); }, 20'000));
}
