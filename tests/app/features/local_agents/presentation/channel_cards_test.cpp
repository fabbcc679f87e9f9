// Device-channel cards and setup texts against a port of the test's own: the sessions footer
// read at once and every 30 s of virtual time (a failed read keeps the last count, a read that
// ends after the card went away is dropped), the pipe card's binding text, both menus, and the
// setup page's two wordings.
#include "app/features/local_agents/presentation/channel_setup_page.h"
#include "app/features/local_agents/presentation/local_agents_cards.h"
#include "app/features/local_agents/presentation/local_agents_tab_rules.h"
#include "platform/async/completer.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

namespace {

// Feeds the cards from an inputs struct whose session reader is a coroutine of the fixture, so a
// test decides when a read ends, whether it throws and which count it returns. Virtual time moves
// with clock.advance, and settle then lets the due work run before the footer is checked. Pipe
// cards get no reader and show a binding text instead. The setup page takes its wording from
// callbacks on the channel port, which the last test changes between pages.
class LocalAgentsChannelCardTest : public LocalAgentsTabFixture {
protected:
    LocalAgentsChannelCardInputs identity()
    {
        LocalAgentsChannelCardInputs in;
        in.creds = {"agt_1", "u_1", "c_1", "devbox"};
        in.displayName = "devbox";
        in.stateLabel = "Online";
        in.liveSessions = [this]() -> Task<int> {
            // Counted before the hold, so a read that has started but not ended shows up in reads.
            ++reads;
            if (hold) co_await hold->future();
            if (failNext) {
                // Cleared before the throw, so a single read fails and the following one succeeds.
                failNext = false;
                throw std::runtime_error("no presence");
            }
            co_return count;
        };
        return in;
    }

    VirtualClock clock;
    ScopedClock useClock{clock};
    int reads = 0;
    int count = 0;
    bool failNext = false;
    std::shared_ptr<Completer<void>> hold;
};

} // namespace

TEST_F(LocalAgentsChannelCardTest, TheSessionsFooterReadsAtOnceThenEveryThirtySecondsAndKeepsItsCountOnFailure)
{
    // Set before the card is built, because the card starts its first read without waiting for the
    // timer. The four reads in this test fail, return 0, fail, and return 3.
    failNext = true;
    LocalAgentsChannelCard card(*scope, identity());
    settle();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(card.footerText(), "Online") << "no count before a read succeeds";
    // Stops one millisecond short of the period, so the single millisecond added below is what
    // triggers the second read.
    clock.advance(LocalAgentsChannelCard::kSessionsRefreshMs - 1);
    settle();
    EXPECT_EQ(reads, 1);
    clock.advance(1);
    settle();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(card.footerText(), "Online \u00B7 No sessions running");
    // The count changes together with the failure, so an unchanged footer shows that the failed
    // read wrote nothing; the next read brings the 3.
    count = 3;
    failNext = true;
    clock.advance(LocalAgentsChannelCard::kSessionsRefreshMs);
    settle();
    EXPECT_EQ(card.footerText(), "Online \u00B7 No sessions running") << "a failed read keeps the last count";
    clock.advance(LocalAgentsChannelCard::kSessionsRefreshMs);
    settle();
    EXPECT_EQ(card.footerText(), "Online \u00B7 Sessions running: 3");
    EXPECT_EQ(card.menuLabels(), (QList<QString>{"Open chat", "Settings", "Delete"}));
}

TEST_F(LocalAgentsChannelCardTest, AwayMarksTheFooterAndLeadsTheMenuAndALateReadIsDropped)
{
    LocalAgentsChannelCardInputs in = identity();
    in.away = true;
    bool back = false;
    in.back = [&] { back = true; };
    // Must be in place before the card is built, so that its first read is caught halfway.
    hold = std::make_shared<Completer<void>>();
    auto* card = new LocalAgentsChannelCard(*scope, in);
    settle();
    // The held read has not returned a count, so the footer has no sessions part.
    EXPECT_EQ(card->footerText(), "Online \u00B7 Marked away");
    EXPECT_EQ(card->menuLabels(), (QList<QString>{"I'm back", "Open chat", "Settings", "Delete"}));
    delete card;
    hold->complete();
    settle(); // the read ends after the card went away: nothing touches it
    EXPECT_EQ(reads, 1);
    // Two whole periods pass, enough for a surviving timer to raise reads above 1.
    clock.advance(LocalAgentsChannelCard::kSessionsRefreshMs * 2);
    settle();
    EXPECT_EQ(reads, 1) << "the timer went with the card";
}

TEST_F(LocalAgentsChannelCardTest, APipeShowsItsBindingTextAndItsOwnMenu)
{
    struct Case {
        QString session;
        QString folder;
        bool online;
        QString footer;
    };
    // The label is the folder's last part with a trailing separator ignored, for both slash
    // styles: "/work/app/" gives app and "C:\code\halvorn\" gives halvorn. Without a bound session
    // the folder is not named and the text is "Idle".
    const QList<Case> cases{
        {"", "/work/app", false, "Disconnected \u00B7 Idle"},
        {"s1", "/work/app/", true, "Online \u00B7 Connected: app"},
        {"s1", "C:\\code\\halvorn\\", true, "Online \u00B7 Connected: halvorn"},
    };
    for (const Case& c : cases) {
        LocalAgentsChannelPipe pipe;
        pipe.creds = {"agt_p", "u_p", "c_p", "pipe one"};
        pipe.ownerName = "devbox";
        pipe.boundSessionId = c.session;
        pipe.affinityFolder = c.folder;
        pipe.online = c.online;
        LocalAgentsChannelCardInputs in;
        in.pipe = true;
        in.creds = pipe.creds;
        in.displayName = "pipe one";
        in.stateLabel = pipe.online ? "Online" : "Disconnected";
        in.bindingText = localAgentsPipeBindingText(pipe);
        in.ownerName = pipe.ownerName;
        LocalAgentsChannelCard card(*scope, in);
        EXPECT_EQ(card.footerText(), c.footer) << c.folder.toStdString();
        EXPECT_EQ(card.accessibleName(), "pipe one \u00B7 Pipe \u00B7 " + in.bindingText);
        EXPECT_EQ(card.menuLabels(), (QList<QString>{"Open chat", "Agent management", "Delete"}));
    }
}

TEST_F(LocalAgentsChannelCardTest, TheSetupPageFollowsActivationAndCopiesTheWholeText)
{
    bool activated = false;
    QString text;
    // The callbacks capture the locals by reference, so assigning activated or text later changes
    // what the port answers.
    channelPort.activated = [&] { return activated; };
    channelPort.skillInstallText = [&] { return text; };
    channelPort.serviceInstallText = [] { return QStringLiteral("declare yourself\nthen restart"); };
    {
        // The skill text is still empty here, and that is what puts the page in its pending state.
        ChannelSetupPage pending(*scope);
        EXPECT_TRUE(pending.pending());
        EXPECT_EQ(pending.findChild<QLabel*>("channel-instruction")->text(), "Preparing the files\u2026");
        EXPECT_TRUE(pending.leadText().startsWith("The lines below are addressed to your AI tool."));
    }
    text = "first line\nlast line";
    // A new page is built after each change; whether an open page updates itself is not covered.
    ChannelSetupPage skill(*scope);
    EXPECT_EQ(skill.instruction(), text);
    QLabel* block = skill.findChild<QLabel*>("channel-instruction");
    // The text has two lines, so copying just the first would be noticed.
    QTest::mouseClick(block, Qt::LeftButton, {}, block->rect().center());
    EXPECT_EQ(QApplication::clipboard()->text(), text);

    activated = true;
    ChannelSetupPage other(*scope);
    EXPECT_EQ(other.leadText(), "Connecting another AI tool? Hand it the lines below.");
    // This kind takes its text from serviceInstallText and shows no lead, even with the channel
    // activated.
    ChannelSetupPage declaration(*scope, ChannelSetupPage::Kind::serviceDeclaration);
    EXPECT_EQ(declaration.instruction(), "declare yourself\nthen restart");
    EXPECT_TRUE(declaration.leadText().isEmpty());
}
