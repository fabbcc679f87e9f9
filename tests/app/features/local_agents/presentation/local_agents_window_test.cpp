// The tab's main road in a real window (runs under Xvfb, see the CMakeLists; skipped on the
// offscreen platform): the sheet adds a model service verified against the loopback model
// server, an agent is created on it, its chat opens from its card, and it is deleted through
// the confirmation dialog. With HALVORN_SCREENS_DIR set, each screen is saved there.
#include "app/core/router/chat_selection.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/dialog_action_bar.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/add_service_sheet.h"
#include "app/features/local_agents/presentation/create_local_agent_page.h"
#include "app/features/local_agents/presentation/local_agents_cards.h"
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"
#include "tests/app/core/services/local_agent/fake_model_service_fixture.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "tests/support/fake_service/fake_response.h"
#include "tests/support/run_task.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

using namespace fakemodel;
using testsupport::FakeResponse;
using testsupport::spinUntil;

namespace {

// Drives the page by real mouse and key events. Since sheets, probes and requests finish on the
// event loop, each step waits for its result before the next one acts on it.
class LocalAgentsRealWindowTest : public LocalAgentsTabFixture {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, but the fixture is still constructed
        // and destroyed.
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X window (xvfb-run)";
    }
    // Polls `find` while events run, for up to 20 seconds, and returns null on timeout, so callers
    // check the result. T must be spelled out at the call, as it can't be deduced from a lambda.
    template <typename T> T* waitFor(std::function<T*()> find)
    {
        T* found = nullptr;
        spinUntil([&] { return (found = find()) != nullptr; }, 20'000);
        return found;
    }
    // The sheet opened last, or null when none is open; the test takes null as the sign that a
    // flow has finished.
    DesktopModalSheet* topSheet() const
    {
        const QList<DesktopModalSheet*> open = DesktopModalSheet::openIn(&window);
        return open.isEmpty() ? nullptr : open.last();
    }
    void click(QWidget* w)
    {
        // On null this records a failure and leaves click alone, not the calling test. That is why
        // the test asserts a widget itself before it goes on to use it.
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        QApplication::processEvents();
    }
    void chooseMenuItem(const QString& label)
    {
        ContextMenuRow* row = waitFor<ContextMenuRow>([&]() -> ContextMenuRow* {
            // Rows of a menu that has closed can still be children of the window, so hidden ones
            // are passed over. The label must match exactly.
            for (auto* r : window.findChildren<ContextMenuRow*>())
                if (r->isVisible() && r->item().label == label) return r;
            return nullptr;
        });
        click(row);
    }
    void save(const QString& name)
    {
        const QString folder = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (folder.isEmpty()) return;
        settle(400);
        EXPECT_TRUE(window.grab().save(folder + "/local-agents-" + name + ".png"));
    }
    ModelService models;
};

} // namespace

TEST_F(LocalAgentsRealWindowTest, AddACapabilityCreateAnAgentOpenItsChatAndDeleteIt)
{
    // The replies are set up before the page exists, because the clicks below set off the
    // requests. The model server lists one model, "gpt-local", and has one completion scripted.
    models.setModels(reply(200, {{"object", "list"}, {"data", {{{"id", "gpt-local"}}}}}));
    models.script({reply(200, completion("red, yellow, blue"))});
    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "HC-9"}}));
    // The ids in this reply come back later: "agt_win" names the agent's card and the DELETE path,
    // and "c_win" is the chat session that opens.
    fake.rest("POST", "/agents/connect")
        .reply(FakeResponse::ok({{"agent", {{"id", "agt_win"}, {"user_id", "u_win"}, {"owner_id", "u_owner"}}},
                                 {"access_token", "at"}, {"refresh_token", "rt"}, {"conversation", {{"id", "c_win"}}}}));
    fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());
    fake.rest("DELETE", "/agents/agt_win").reply(FakeResponse::ok());

    auto* page = new LocalAgentsDesktopPage(*scope);
    host(page);
    // Comes after host(), which sets its own size of 1000 by 800.
    window.resize(1100, 760);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    save("empty");

    click(page->findChild<LocalAgentsGhostTile*>("local-agents-add-service"));
    auto* sheet = waitFor<AddLocalAgentServiceSheet>([&] { return window.findChild<AddLocalAgentServiceSheet*>(); });
    ASSERT_TRUE(sheet);
    save("add-capability");
    click(sheet->rowFor("openai_compatible"));
    auto* flow = waitFor<AddApiServiceFlowPage>([&] { return window.findChild<AddApiServiceFlowPage*>(); });
    ASSERT_TRUE(flow);
    // keyClicks inserts at the cursor, so any text already in the field would end up mixed with
    // the address.
    flow->baseUrlField()->clear();
    QTest::keyClicks(flow->baseUrlField(), models.baseUrl());
    QTest::keyClicks(flow->keyField(), "sk-window-test");
    save("add-model-api");
    click(flow->findChild<AppButton*>("api-submit"));
    ASSERT_TRUE(spinUntil([&] { return topSheet() == nullptr; }, 20'000)) << "the flow closes the sheet";
    // A closed sheet doesn't yet mean a usable service: the probe reports on its own, and an agent
    // can be created once it says ready.
    ASSERT_TRUE(spinUntil([&] {
        const auto probe = scope->read(localAgentHostProbeProvider).forHost("openai_compatible");
        return probe && probe->state == HostProbeState::ready;
    }, 20'000));
    settle(100);
    save("capability-added");

    // A tile that exists but is still disabled counts as not found, so the wait lasts until it
    // accepts a click.
    auto* create = waitFor<LocalAgentsGhostTile>([&]() -> LocalAgentsGhostTile* {
        auto* t = page->findChild<LocalAgentsGhostTile*>("local-agents-create");
        return t && t->enabledTile() ? t : nullptr;
    });
    click(create);
    auto* form = waitFor<CreateLocalAgentPage>([&] { return window.findChild<CreateLocalAgentPage*>(); });
    ASSERT_TRUE(form);
    // Set before pickDirectory() runs, which then takes this path instead of opening a dialog that
    // the test couldn't answer.
    form->setDirectoryPicker([this](QWidget*) { return dir.file("projects/window-agent"); });
    form->pickDirectory();
    save("new-agent");
    click(form->createButton());
    ASSERT_TRUE(spinUntil([&] { return !scope->read(localAgentsProvider.notifier)->bindings().isEmpty(); }, 20'000));
    // Waited for separately from the stored binding, as an open sheet would lie over the card that
    // is clicked next.
    ASSERT_TRUE(spinUntil([&] { return topSheet() == nullptr; }, 20'000));

    auto* card = waitFor<LocalAgentCard>([&] { return page->findChild<LocalAgentCard*>("local-agent-agt_win"); });
    ASSERT_TRUE(card);
    save("with-agent");
    click(card);
    chooseMenuItem("Open chat");
    ASSERT_TRUE(spinUntil([&] { return scope->read(selectedChatProvider).has_value(); }));
    EXPECT_EQ(scope->read(selectedChatProvider)->sessionId, "c_win");

    // Looked up again rather than reused, since the page may have rebuilt its cards after the chat
    // was opened.
    card = waitFor<LocalAgentCard>([&] { return page->findChild<LocalAgentCard*>("local-agent-agt_win"); });
    click(card);
    chooseMenuItem("Delete");
    auto* dialog = waitFor<AppDialogFrame>([&] { return window.findChild<AppDialogFrame*>(); });
    ASSERT_TRUE(dialog);
    save("delete-confirm");
    // Stays null if no button reads "Delete", and click() then reports the failure.
    AppButton* confirm = nullptr;
    for (AppButton* b : dialog->actionBar()->buttons())
        if (b->text() == "Delete") confirm = b;
    click(confirm);
    ASSERT_TRUE(spinUntil([&] { return scope->read(localAgentsProvider.notifier)->bindings().isEmpty(); }, 20'000));
    // Exactly one request: the confirmation must not send the deletion twice. Recorded paths carry
    // the "/v1" prefix that the replies above are registered without.
    EXPECT_EQ(fake.requests("DELETE", "/v1/agents/agt_win").size(), 1u);
}
