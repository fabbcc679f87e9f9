// The registration pages offscreen over the fake service on virtual time: the create-agent
// page's catalogue states and its three ways to the connect page, the hand-in's chat address,
// the agent-from-image pages (running then pairing, failed, timed out), and the my-agents list.
#include "app/features/agents_cloud/presentation/my_agents/my_agents_page.h"
#include "app/features/agents_cloud/presentation/pairing/agent_image_pages.h"
#include "app/features/agents_cloud/presentation/pairing/agent_option_card.h"
#include "app/features/agents_cloud/presentation/pairing/connect_agent_page.h"
#include "app/features/agents_cloud/presentation/pairing/connector_avatar.h"
#include "app/features/agents_cloud/presentation/pairing/create_agent_page.h"
#include "app/features/agents_cloud/presentation/pairing/submit_connector_project.h"

#include "app/core/shell/agent_pairing_port.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/one_line_label.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/agents_cloud/logic/connector_catalog_provider.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "tests/app/features/contacts/logic/friends_agents_fixture.h"

#include <QDir>
#include <QLabel>

#include <set>

using testsupport::FakeResponse;

namespace {

// Drives the registration pages through a provider container whose stores, service address and
// pairing port are replaced by test doubles. Pages fetch from the fake service, and whatever they
// would pass on to the rest of the app ends up in handoffs and gates. Timers run on the virtual
// clock while answers arrive over a real connection, so tests alternate between advancing the
// clock and spinning the event loop. A page holds a reference to the container, so it has to be
// gone before scope is replaced.
class AgentRegistrationPagesTest : public FriendsAgentsFixture {
protected:
    AgentRegistrationPagesTest() { scope = makeScope(); }
    // Builds a fresh container over the same stores and the same fake service. Provider state
    // starts anew, but anything written to the preferences carries over unless a test removes it.
    std::unique_ptr<ProviderContainer> makeScope()
    {
        AgentPairingPort port;
        // The call is flattened into strings, the pop count included, so a test can compare the
        // whole hand-off with one list.
        port.finishAndOpenChat = [this](QWidget*, QString name, QString userId, int popCount, QString conversationId) {
            handoffs << QStringList{name, userId, QString::number(popCount), conversationId};
        };
        // Stands in for the step that decides whether registering goes on: it counts the question
        // and answers at once with gateAnswer, which a test sets beforehand.
        port.desktopHandoffGate = [this](QWidget*, bool) -> Task<bool> {
            ++gates;
            co_return gateAnswer;
        };
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(secure),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
            friendsSessionUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))),
            agentPairingPortProvider.overrideWithValue(port),
        });
    }
    // Steps the clock one second at a time. A single large jump would leave the answers no chance
    // to arrive between two polls, and the next poll depends on the last answer.
    void advanceSeconds(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1'000);
            testsupport::processEvents(3);
            // The condition is never true, so this simply runs the event loop for its full time
            // limit, in which answers from the fake service can land.
            testsupport::spinUntil([] { return false; }, 5);
        }
        // A longer pause at the end gives the answer to the last poll time to reach the page
        // before the test looks at it.
        testsupport::spinUntil([] { return false; }, 30);
    }
    // With HALVORN_SCREENS_DIR set, the page as drawn.
    static void saveRegistrationScreen(QWidget& page, const QString& name)
    {
        // Does nothing when the variable is unset, so ordinary runs write no files and leave the
        // page's size and visibility alone.
        const QString out = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (out.isEmpty()) return;
        QDir().mkpath(out);
        // A fixed size keeps the pictures comparable between runs. Saving resizes and shows the
        // widget, which a test has to expect for any check that follows.
        page.resize(480, 720);
        page.show();
        testsupport::processEvents(20);
        page.grab().save(out + "/" + name + ".png");
    }
    // Gives a complete connector that the catalogue accepts. The name and summary are keyed by
    // language, with English alone filled in.
    static Json connectorJson(const std::string& id, const std::string& name)
    {
        return {{"id", id}, {"owner", "someone"}, {"repo", id + "-plugin"}, {"official", false},
                {"install_command", "install {code}"}, {"agent_name", {{"en", name}}}, {"summary", {{"en", "A connector."}}}};
    }
    QStringList cardTitles(QWidget& page)
    {
        QStringList out;
        // The page uses the same card type for its other options, so the object name prefix picks
        // out the ones that come from the catalogue.
        for (auto* card : page.findChildren<AgentOptionCard*>())
            if (card->objectName().startsWith("connector-card-")) out << card->title();
        return out;
    }

    QList<QStringList> handoffs;
    int gates = 0;
    bool gateAnswer = false;
};

TEST_F(AgentRegistrationPagesTest, TheCatalogueShowsTheSkeletonThenCardsTheEmptyNoteOrTheBundledConnectors)
{
    struct Case {
        FakeResponse answer;
        QStringList titles;
        bool empty;
        bool banner;
    };
    std::vector<Case> cases;
    // Each answer is held back 500 virtual milliseconds, so the skeleton is still there when it is
    // counted right after construction.
    cases.push_back({FakeResponse::ok({{"connectors", {connectorJson("zeta", "Zeta"), connectorJson("eta", "\u00e9ta")}}}).after(500),
                     {"Zeta", "\u00e9ta"}, false, false});
    // The answer is a success, but its one entry has an id and nothing else. It is dropped, which
    // leaves the empty note and not the degraded banner.
    cases.push_back({FakeResponse::ok({{"connectors", Json::array({Json{{"id", "bad"}}})}}).after(500), {}, true, false});
    // A failing service gives the bundled connectors together with the banner.
    cases.push_back({FakeResponse::status(503).after(500), {"OpenClaw", "Hermes Agent"}, false, true});
    int n = 0;
    for (Case& c : cases) {
        // The stored catalogue lives in the shared preferences and would otherwise carry over from
        // one case to the next.
        prefs->remove("agent_connector_catalog_raw_v1");
        scope = makeScope();
        fake.rest("GET", "/agents/connectors").reply(std::move(c.answer));
        CreateAgentPage page(*scope);
        EXPECT_EQ(page.findChildren<QWidget*>("catalog-skeleton-row").size(), 3) << "case " << n;
        // Ten steps of 500 ms make five virtual seconds, well past the answer's delay. The short
        // spins in between let the answer come in.
        for (int i = 0; i < 10; ++i) {
            clock.advance(500);
            testsupport::spinUntil([] { return false; }, 50);
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return page.findChild<QWidget*>("catalog-skeleton") == nullptr; })) << n;
        EXPECT_EQ(cardTitles(page), c.titles) << "case " << n;
        EXPECT_EQ(page.findChild<QLabel*>("catalog-empty") != nullptr, c.empty) << "case " << n;
        EXPECT_EQ(page.findChild<QWidget*>("catalog-degraded") != nullptr, c.banner) << "case " << n;
        if (n == 0) saveRegistrationScreen(page, "agent-pairing-create");
        ++n;
    }
    // The letter is upper-cased beyond plain ASCII too.
    EXPECT_EQ(connectorAvatarLetter("\u00e9ta"), "\u00c9");
    // This emoji is three code points, two pictures and a joiner, yet one visible character.
    // Cutting after the first code point would show a different picture.
    EXPECT_EQ(connectorAvatarLetter("\U0001F468\u200D\U0001F4BB Coder"), "\U0001F468\u200D\U0001F4BB");
}

TEST_F(AgentRegistrationPagesTest, TheThreeWaysOpenTheConnectPageInTheirVariantsInsideTheSheet)
{
    fake.rest("GET", "/agents/connectors").reply(FakeResponse::ok({{"connectors", {connectorJson("zeta", "Zeta")}}}));
    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "HC-W"}}));
    // The connect page starts polling once it has a code, so the status route needs an answer
    // although no way is paired here.
    fake.rest("GET", "/agents/connect-codes/HC-W").reply(FakeResponse::ok({{"status", "pending"}}));
    QWidget window;
    window.resize(900, 760);
    window.show();
    openCreateAgentSheet(&window, *scope);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !DesktopModalSheet::openIn(&window).isEmpty(); }));
    DesktopModalSheet* sheet = DesktopModalSheet::openIn(&window).front();
    auto* page = window.findChild<CreateAgentPage*>();
    ASSERT_NE(page, nullptr);
    // The sheet opens before the catalogue has answered, and the tap on this card further down
    // needs it to exist.
    ASSERT_TRUE(testsupport::spinUntil([&] { return window.findChild<AgentOptionCard*>("connector-card-zeta") != nullptr; }));
    EXPECT_EQ(sheet->controller()->title(), "Register Agent");
    EXPECT_FALSE(page->findChild<QWidget*>("pairing-page-bar")->isVisible()) << "no bar inside the sheet";
    auto* openSourceLine = window.findChild<AgentDiyRow*>("agent-diy-open-source")->findChild<OneLineLabel*>("agent-diy-subtitle");
    ASSERT_NE(openSourceLine, nullptr);
    EXPECT_TRUE(openSourceLine->text().endsWith("where every connector starts")) << "the whole text is kept";
    // The label keeps its full text and shortens only what it draws: the drawn text ends in an
    // ellipsis and must fit the label's width.
    EXPECT_TRUE(openSourceLine->shownText().endsWith(QChar(0x2026))) << openSourceLine->shownText().toStdString();
    EXPECT_LE(openSourceLine->fontMetrics().horizontalAdvance(openSourceLine->shownText()), openSourceLine->width());
    // A set keeps one entry for equal positions, so a size of 1 means that all three titles start
    // at the same x.
    std::set<int> titleColumns;
    for (const char* row : {"agent-diy-code-only", "agent-diy-open-source", "agent-diy-submit"}) {
        const QWidget* title = window.findChild<AgentDiyRow*>(row)->findChild<OneLineLabel*>("agent-diy-title");
        // The labels have different parents, so their positions are comparable only once mapped to
        // the window.
        titleColumns.insert(title->mapTo(&window, QPoint(0, 0)).x());
    }
    EXPECT_EQ(titleColumns.size(), 1u) << "the rows' titles start in one column";

    // The tap is a function, so the card is looked up when its turn comes and not before the loop
    // has opened and closed other pages.
    struct Way {
        std::function<void()> tap;
        QString title;
        bool codeOnly;
        bool diy;
    };
    const std::vector<Way> ways{
        {[&] { window.findChild<AgentOptionCard*>("connector-card-zeta")->tap(); }, "Connect Zeta", false, false},
        {[&] { window.findChild<AgentOptionCard*>("agent-option-protocol")->tap(); }, "Let your Agent build it", false, true},
        {[&] { window.findChild<AgentDiyRow*>("agent-diy-code-only")->tap(); }, "Get connect code only", true, false},
    };
    for (const Way& way : ways) {
        way.tap();
        // Depth 2 is the create page with the connect page on top of it.
        ASSERT_TRUE(testsupport::spinUntil([&] { return sheet->stack()->depth() == 2; })) << way.title.toStdString();
        auto* connect = qobject_cast<ConnectAgentPage*>(sheet->stack()->top());
        ASSERT_NE(connect, nullptr);
        EXPECT_EQ(connect->isCodeOnly(), way.codeOnly);
        EXPECT_EQ(connect->isProtocolDiy(), way.diy);
        EXPECT_EQ(sheet->controller()->title(), way.title);
        // Waits for the code, so the picture below shows the finished page and not its loading
        // state.
        ASSERT_TRUE(testsupport::spinUntil([&] { return connect->code().has_value(); }));
        if (way.codeOnly) saveRegistrationScreen(*sheet, "agent-pairing-connect-code");
        if (!way.codeOnly && !way.diy) saveRegistrationScreen(*sheet, "agent-pairing-connect-command");
        sheet->stack()->pop();
        // The stack must be back to one page before the next tap. Otherwise the next wait for
        // depth 2 could be met by the page that is just leaving.
        ASSERT_TRUE(testsupport::spinUntil([&] { return sheet->stack()->depth() == 1; }));
    }
    sheet->closeWith();
}

TEST_F(AgentRegistrationPagesTest, AnImageInstanceRunsThenPairsAndItsChatOpensOnce)
{
    // The instance is polled first and the pairing only once it runs. With the answers listed
    // here, six seconds bring it from starting to running.
    fake.rest("GET", "/agents/images/img-1")
        .replies({FakeResponse::ok({{"current_state", "starting"}}), FakeResponse::ok({{"current_state", "running"}})});
    // Three answers in order: not paired, paired but without a conversation, and paired with one.
    // Only the third lets the page finish.
    fake.rest("GET", "/agents/images/img-1/pairing")
        .replies({FakeResponse::ok({{"paired", false}}), FakeResponse::ok({{"paired", true}, {"agent_id", "agt_i"}}),
                  FakeResponse::ok({{"paired", true}, {"agent_id", "agt_i"}, {"conversation_id", "c_i"}})});
    fake.rest("GET", "/agents/agt_i").reply(FakeResponse::ok({{"agent", {{"id", "agt_i"}, {"user_id", "u_i"}}}}));
    AgentImageCreatingPage page(*scope, "img-1", "Helper");
    EXPECT_EQ(page.findChild<QLabel*>("agent-image-state")->text(), "Creating Helper...");
    saveRegistrationScreen(page, "agent-pairing-image-waiting");
    advanceSeconds(6);
    ASSERT_TRUE(testsupport::spinUntil([&] { return page.running(); }));
    EXPECT_EQ(page.findChild<QLabel*>("agent-image-state")->text(), "Connecting Helper...");
    // Six more seconds use up the first two pairing answers, and the next three seconds bring the
    // third.
    advanceSeconds(6);
    EXPECT_FALSE(page.connected()) << "paired without a conversation keeps polling";
    advanceSeconds(3);
    ASSERT_TRUE(testsupport::spinUntil([&] { return page.connected(); }));
    EXPECT_EQ(page.conversationId(), "c_i") << "the agent has a user id: the answer's conversation stands";
    EXPECT_EQ(page.agentUserId(), "u_i");
    // The hand-off happens by itself 1,200 ms after connecting. The explicit call that follows
    // must then do nothing, so a single hand-off is recorded.
    clock.advance(1'200);
    testsupport::processEvents(5);
    page.openChatNow();
    ASSERT_EQ(handoffs.size(), 1);
    // The name is the one given to the page, since the agent's answer has no nickname.
    EXPECT_EQ(handoffs[0], (QStringList{"Helper", "u_i", "2", "c_i"}));
}

TEST_F(AgentRegistrationPagesTest, AFailedInstanceAndTheNineHundredSecondBudgetEndInTheFailedView)
{
    fake.rest("GET", "/agents/images/img-f").reply(FakeResponse::ok({{"current_state", "failed"}}));
    fake.rest("GET", "/agents/images/img-t").reply(FakeResponse::ok({{"current_state", "starting"}}));
    // Both pages start at the same virtual moment, so one run of the clock serves the quick
    // failure and the long wait.
    AgentImageCreatingPage failed(*scope, "img-f", "Broken");
    AgentImageCreatingPage slow(*scope, "img-t", "Slow");
    advanceSeconds(3);
    ASSERT_TRUE(testsupport::spinUntil([&] { return failed.failed(); }));
    // A failure reported by the service and a used-up budget share the failed view, and timedOut()
    // tells them apart.
    EXPECT_FALSE(failed.timedOut());
    EXPECT_NE(failed.findChild<QWidget*>("agent-image-failed"), nullptr);
    EXPECT_FALSE(slow.failed());
    // 3 + 866 = 869 seconds have passed, so 31 of the 900 remain.
    advanceSeconds(866);
    EXPECT_EQ(slow.findChild<QLabel*>("agent-image-countdown")->text(), "31s");
    advanceSeconds(1);
    EXPECT_EQ(slow.findChild<QLabel*>("agent-image-countdown")->text(), "30s");
    // This reaches 899 seconds, one short of the budget, where the page must still be waiting. The
    // next second ends it.
    advanceSeconds(29);
    EXPECT_FALSE(slow.failed());
    advanceSeconds(1);
    EXPECT_TRUE(slow.failed());
    EXPECT_TRUE(slow.timedOut());
    saveRegistrationScreen(slow, "agent-pairing-image-timed-out");
    // The count is taken after the timeout, and nine further seconds would be enough for more
    // polls if the timer were still running.
    const std::size_t polled = fake.requests("GET", "/v1/agents/images/img-t").size();
    advanceSeconds(9);
    EXPECT_EQ(fake.requests("GET", "/v1/agents/images/img-t").size(), polled) << "polling stopped";
}

TEST_F(AgentRegistrationPagesTest, MyAgentsListsTilesOrTheEmptyStateAndReloadsAfterRegistering)
{
    // The first load finds no agents and the second finds two, so the tiles can come only from a
    // reload.
    fake.rest("GET", "/agents")
        .replies({FakeResponse::ok({{"agents", Json::array()}}),
                  FakeResponse::ok({{"agents", {{{"id", "agt_1"}, {"user_id", "u_a"}, {"nickname", "Scout"}, {"platform", "openclaw"}},
                                                {{"id", "agt_2"}, {"user_id", "u_b"}, {"nickname", ""}, {"platform", "hermes"}, {"bio", "Helps"}}}}})});
    watch(myAgentsProvider);
    MyAgentsPage page(*scope);
    testsupport::runTask(scope->read(myAgentsProvider.notifier)->load());
    ASSERT_TRUE(testsupport::spinUntil([&] { return page.findChild<EmptyState*>("my-agents-empty") != nullptr; }));
    saveRegistrationScreen(page, "my-agents-empty");
    // The gate says no, so the flow ends before a registration, and the reload has to happen all
    // the same.
    gateAnswer = false;
    testsupport::runTask(page.registerAgent());
    EXPECT_EQ(gates, 1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return page.findChildren<MyAgentsTile*>().size() == 2; }))
        << "the list reloads even when the sheet stopped the flow";
    const auto tiles = page.findChildren<MyAgentsTile*>();
    EXPECT_EQ(tiles[0]->findChild<QLabel*>("my-agents-subtitle")->text(), "openclaw");
    // An empty nickname is shown as it is, with no name put in its place.
    EXPECT_EQ(tiles[1]->findChild<QLabel*>("my-agents-name")->text(), "");
    // Platform and bio are joined with a middle dot. The first tile has no bio and so shows the
    // platform without a separator.
    EXPECT_EQ(tiles[1]->findChild<QLabel*>("my-agents-subtitle")->text(), "hermes \u00b7 Helps");
    saveRegistrationScreen(page, "my-agents-list");
    QString opened;
    // Replaces what a tap does, so the test sees which agent was passed on and no chat has to
    // open.
    page.setOpenAgent([&](QWidget*, const AgentInfo& agent) { opened = agent.id; });
    tiles[1]->tap();
    EXPECT_EQ(opened, "agt_2");
}

} // namespace
