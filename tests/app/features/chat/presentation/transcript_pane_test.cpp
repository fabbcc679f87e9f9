#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/features/chat/logic/attachments/media_providers.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/chat/logic/transcript/transcript_rows.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/platform_channels/platform_service_clipboard.h"
#include "app/features/chat/presentation/media/media_block_layout.h"
#include "app/core/providers/preferences/reaction_frequency_notifier.h"
#include "app/core/theme/app_theme.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/emoji_picker.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/links/deep_link.h"
#include "app/core/links/deep_link_checks.h"
#include "app/core/text/zandel_link.h"
#include "app/core/services/zandel/zandel_identity_fetch.h"
#include "platform/widgets/snack_host.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/presentation/media/message_share.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/presentation/writing_aids/bubble_annex_layout.h"
#include "app/features/contacts/logic/qr_image_scan.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"
#include "tests/support/png_bytes.h"

#include <QDir>
#include <QRegularExpression>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

namespace messagestest {
namespace {

// The pane shows the direct chat kChat with kPeer. Tests about groups build a second pane of their
// own, because the group flag and the missing peer are constructor arguments.
class TranscriptPaneTest : public MessageNotifierFixture {
protected:
    // Overrides go into start() because the providers must be replaced before the pane reads them.
    // Messages are stored before waitSeeded(), so the pane is built on a conversation that already
    // has them. Fake replies that the pane needs at once have to be registered before this call.
    void open(const std::vector<Message>& stored = {}, std::vector<ProviderOverride> extra = {})
    {
        start(std::move(extra));
        for (const Message& m : stored) storeMessage(m);
        waitSeeded();
        pane = std::make_unique<TranscriptPane>(*scope, kChat, false, kPeer);
        pane->resize(700, 600);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
    // A message of the signed-in user that also carries a client id, for example "cl-s2" for "s2".
    // The server id is set as well, so it counts as acknowledged.
    Message own(const QString& id, int64_t at)
    {
        Message m = textMessage(id, at, "mine", kMe);
        m.clientMsgId = "cl-" + id;
        return m;
    }
    std::unique_ptr<TranscriptPane> pane;
};

TEST_F(TranscriptPaneTest, ShowsTheStoredMessagesOfTheConversation)
{
    open({textMessage("s1", clock.nowMs() - 5000, "hello from the database"), own("s2", clock.nowMs() - 4000)});
    // Only rows that the view has laid out are counted, so two entries mean that both messages fit
    // the window and have a layout to read.
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->view()->realisedRowGeometry().size() == 2; }));
    EXPECT_TRUE(pane->view()->realisedRowGeometry().contains("s1"));
    EXPECT_EQ(pane->view()->realisedLayout("s1")->plainText(), "hello from the database");
}

TEST_F(TranscriptPaneTest, MenuEntriesFollowTheTableAndTheRecallWindow)
{
    // The pane is opened without messages: menuEntriesFor() works from the message it is given,
    // which needn't be in the conversation.
    open();
    const int64_t now = clock.nowMs();
    // The empty strings are the separators between groups. "Forward" is missing because this test
    // sets no onForward on the pane, as the share tests further down do.
    const QStringList base = {"Emoji", "Quote", "Copy all", "", "Share"};
    // The recall window includes its last millisecond: an age of 110,000 ms still offers "Recall"
    // and 110,001 ms doesn't. A message dated five seconds ahead has a negative age and gets no
    // recall either, and neither does somebody else's message, however new.
    EXPECT_EQ(pane->menuEntriesFor(own("a", now - 110'000)), (base + QStringList{"", "Recall"}));
    EXPECT_EQ(pane->menuEntriesFor(own("b", now - 110'001)), base);
    EXPECT_EQ(pane->menuEntriesFor(own("c", now + 5'000)), base);
    EXPECT_EQ(pane->menuEntriesFor(textMessage("d", now - 1000)), base);
    // Not acknowledged yet: only what needs no server id.
    Message sending = Message::draft({.chatId = kChat, .clientMsgId = "k", .emittedAt = now, .fragments = {TextFragment{"x"}}, .senderId = kMe});
    // A reaction, a quote and a recall all have to name the message to the server, so a draft
    // keeps just the entries that work on its local content.
    EXPECT_EQ(pane->menuEntriesFor(sending), (QStringList{"Copy all", "", "Share"}));
    // This one has a server id, so it is the streaming status alone that takes the reactions away.
    Message streaming = textMessage("e", now);
    streaming.localStatus = LocalStatus::streaming;
    EXPECT_FALSE(pane->menuEntriesFor(streaming).contains("Emoji"));
    Message image = textMessage("f", now);
    image.fragments = {MediaFragment{.kind = "image", .url = "https://x/y.png"}};
    // For a picture, "Copy image" takes the place of "Copy all", and the two entries that need the
    // picture itself come after "Share".
    EXPECT_EQ(pane->menuEntriesFor(image), (QStringList{"Emoji", "Quote", "Copy image", "", "Share", "Download", "Scan QR code"}));
    // An own picture still sending can be scanned too; a file cannot.
    Message sendingImage = Message::draft({.chatId = kChat, .clientMsgId = "k2", .emittedAt = now,
                                           .fragments = {MediaFragment{.kind = "image", .url = "https://x/z.png"}}, .senderId = kMe});
    EXPECT_TRUE(pane->menuEntriesFor(sendingImage).contains("Scan QR code"));
    Message file = textMessage("g", now);
    file.fragments = {MediaFragment{.kind = "file", .url = "https://x/a.pdf"}};
    EXPECT_FALSE(pane->menuEntriesFor(file).contains("Scan QR code"));
}

// One object stands in for both ports and writes to one list. The prefix "system" or "mini-app"
// tells which way a link left, and a link that went out twice would show as two entries.
class TranscriptPaneRecordingLauncher : public UrlLauncherPort, public ZandelWindowPort {
public:
    Task<bool> launchUrl(QUrl url) override
    {
        opened << "system " + url.toString();
        co_return true;
    }
    Task<void> openOrFocus(bool, bool, std::optional<QString>, QString url) override
    {
        opened << "mini-app " + url;
        co_return;
    }
    QStringList opened;
};

// Every tapped link but mentions and commands goes through the kit's launcher and its gate: the
// app's own links stay inside, mini apps open their window, local files and scripts never leave.
TEST_F(TranscriptPaneTest, LinksGoThroughTheLauncherAndCommandsFillTheComposer)
{
    open();
    auto launcher = std::make_shared<TranscriptPaneRecordingLauncher>();
    // The ports are installed on the pane, where the launcher finds them for taps in this view.
    // The same recorder is passed twice so that both ways out end in one list.
    installLinkLauncherPorts(pane.get(), {.urls = launcher, .zandelWindows = launcher});
    QStringList inApp;
    // Links that stay inside the app are announced on a stream shared by the whole app, not
    // through the ports, so they are counted separately.
    QObject::connect(InAppDeepLinks::stream(), &InAppDeepLinkStream::link, pane.get(), [&](const QUrl& u) { inApp << u.toString(); });
    const QString profile = DeepLink::buildUserLink("usr_01HZY3K8Q9W2E4R6T8Y0U2I4O6");
    const QString miniApp = "https://tasks" + zandelHostSuffix() + "/board";
    // Each case expects at most one way out. For the profile link, opened is empty and inApp is
    // true, so the launcher must stay silent while the stream fires once. Where both are left at
    // their defaults, the link must go nowhere.
    struct Case {
        QString target;
        QString opened; // empty: nothing leaves
        bool inApp = false;
    } cases[] = {
        {"https://example.org/a?b=1", "system https://example.org/a?b=1"},
        {miniApp, "mini-app " + miniApp + "?lang=en"},
        {profile, {}, true},
        {"https:example.org", {}},
        {"http:///nohost", {}},
        {"file:///etc/passwd", {}},
        {"javascript:alert(1)", {}},
        {"mention:u2", {}},
    };
    // Both lists are emptied for each case, so a link that leaks out is blamed on its own target
    // and not on a later one.
    for (const Case& c : cases) {
        launcher->opened.clear();
        inApp.clear();
        emit pane->view()->linkActivated(c.target, textMessage("a", 1));
        // Lets work queued by the tap run before the lists are compared. Without it a link that
        // leaves a little later could be missed.
        QCoreApplication::processEvents();
        EXPECT_EQ(launcher->opened, c.opened.isEmpty() ? QStringList() : QStringList{c.opened}) << c.target.toStdString();
        EXPECT_EQ(inApp.size(), c.inApp ? 1 : 0) << c.target.toStdString();
    }
    // The "command:" prefix is cut off and the rest becomes the chat's draft. The launcher's list
    // was emptied for the last case, which opened nothing, so its being empty here speaks for the
    // command alone.
    emit pane->view()->linkActivated("command:/review", textMessage("a", 1));
    EXPECT_EQ(scope->read(chatComposerDraftProvider(kChat)), QString("/review"));
    EXPECT_TRUE(launcher->opened.isEmpty());
}

// One flat colour makes a single pixel enough to tell which picture was drawn, whatever size it
// was scaled to.
QByteArray transcriptPanePng(QColor color)
{
    return testsupport::solidPng(96, 96, color);
}

// Sender avatars are the kit's avatar: the picture of the sender's profile once it loads, the
// monogram of the profile's name until then and when the picture is broken.
TEST_F(TranscriptPaneTest, AvatarsShowTheSendersPictureOrTheirMonogram)
{
    fake.rest("GET", "/users/u2").reply(testsupport::FakeResponse::ok(
        {{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}, {"avatar_url", (fake.origin() + "/ben.png").toStdString()}}));
    // The broken avatar arrives with status 200 and an image type, and only its bytes are wrong.
    // The fallback must therefore come from decoding and not from a failed request.
    fake.rest("GET", "/users/u1").reply(testsupport::FakeResponse::ok(
        {{"id", "u1"}, {"nickname", "Me"}, {"type", "human"}, {"avatar_url", (fake.origin() + "/broken.png").toStdString()}}));
    fake.route("GET", "/ben.png").reply(testsupport::FakeResponse::status(200, transcriptPanePng(QColor(200, 0, 0)), "image/png"));
    fake.route("GET", "/broken.png").reply(testsupport::FakeResponse::status(200, "not a picture", "image/png"));
    open({textMessage("s1", clock.nowMs() - 5000, "from Ben"), own("s2", clock.nowMs() - 4000)});
    // Layout rectangles are relative to their row, so the row's top left is added to get a point
    // in the viewport. The layout is fetched anew on each call, and a row not laid out yet gives
    // the point (0, 0).
    const auto centreOf = [&](const QString& key) {
        const TranscriptRowLayout* layout = pane->view()->realisedLayout(key);
        return layout ? pane->view()->realisedRowGeometry().value(key).topLeft() + layout->avatarRect().center() : QPoint();
    };
    const auto pixel = [&](const QString& key) {
        return pane->view()->viewport()->grab().toImage().pixelColor(centreOf(key));
    };
    // The longer limit covers a chain of steps: the profile is fetched, then the picture it names,
    // and then the row is painted again.
    ASSERT_TRUE(testsupport::spinUntil([&] { return pixel("s1") == QColor(200, 0, 0); }, 10'000)) << pixel("s1").name().toStdString();
    saveScreen(*pane, "transcript-avatars-light");
    EXPECT_EQ(pane->view()->rows().senderAvatars.value("u2").name, "Ben");
    // The monogram's colour is keyed by the user's id, so it stays the same when the nickname
    // changes.
    EXPECT_EQ(pane->view()->realisedLayout("s1")->avatarOptions().toneKey, "u2");
    EXPECT_TRUE(pane->view()->rows().senderAvatars.value("u1").ring) << "the signed-in user's own avatar";
    // The request is waited for first, because before it is made the monogram would be there
    // anyway and the checks below would prove nothing.
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("GET", "/broken.png").size() == 1; }));
    QApplication::processEvents();
    EXPECT_NE(pixel("s2"), QColor(200, 0, 0));
    EXPECT_NE(pixel("s2").alpha(), 0) << "a broken picture leaves the monogram";
    // One request, although the row is painted many times while the test polls: repainting must
    // not fetch the picture again.
    EXPECT_EQ(fake.requests("GET", "/ben.png").size(), 1u);
}

// Joins url, title and owner flag into one string, so a single comparison covers all three. A
// missing title is written as "(none)", which keeps it apart from an empty one.
class TranscriptPaneOpenedMiniApps : public ZandelWindowPort {
public:
    Task<void> openOrFocus(bool allowDiscussion, bool, std::optional<QString> title, QString url) override
    {
        opened << QString("%1 %2 %3").arg(url, title.value_or("(none)"), allowDiscussion ? "with-owner" : "no-owner");
        co_return;
    }
    QStringList opened;
};

// The contact card shows the linked user's own avatar and the agent badge; the mini-app card is
// named and drawn from the identity the mini app's page declares, its host under the name, and
// a tap opens the window with that name and, in a chat with one's agent, the agent as owner.
TEST_F(TranscriptPaneTest, CardsShowTheLinkedPersonAndTheMiniAppsOwnIdentity)
{
    const QString agentId = "usr_01HZY3K8Q9W2E4R6T8Y0U2I4O6";
    const QString board = "https://tasks" + zandelHostSuffix() + "/board";
    // The chat list names the peer as an agent, and the mini app's window gets its owner from
    // that.
    fake.rest("GET", "/conversations").reply(testsupport::FakeResponse::ok(
        {{"conversations", Json::array({{{"id", "c1"}, {"type", "direct"}, {"title", "Helper"}, {"updated_at", "2026-01-01T00:00:00Z"},
                                         {"peer", {{"id", "u2"}, {"nickname", "Helper"}, {"type", "agent"}}}}})}}));
    fake.rest("GET", "/users/u2").reply(testsupport::FakeResponse::ok({{"id", "u2"}, {"nickname", "Helper"}, {"type", "agent"}}));
    fake.rest("GET", "/users/" + agentId).reply(testsupport::FakeResponse::ok(
        {{"id", json::toStd(agentId)}, {"nickname", "Scout"}, {"type", "agent"}, {"avatar_url", (fake.origin() + "/scout.png").toStdString()}}));
    fake.route("GET", "/scout.png").reply(testsupport::FakeResponse::status(200, transcriptPanePng(QColor(0, 160, 0)), "image/png"));
    fake.route("GET", "/board.png").reply(testsupport::FakeResponse::status(200, transcriptPanePng(QColor(0, 0, 200)), "image/png"));
    const QString iconUrl = fake.origin() + "/board.png";
    open({textMessage("s1", clock.nowMs() - 5000, DeepLink::buildUserLink(agentId)), textMessage("s2", clock.nowMs() - 4000, board)},
         {zandelIdentityProvider.overrideWith([iconUrl](Ref&, const QString& origin) {
             return origin.startsWith("https://tasks") ? ZandelIdentity{.name = "Team tasks", .iconUrl = iconUrl} : ZandelIdentity{};
         })});
    // Without the loaded list the pane has no chat to look up the peer's type in.
    testsupport::runTask(scope->read(chatListProvider.notifier)->loadFirstPage());
    auto windows = std::make_shared<TranscriptPaneOpenedMiniApps>();
    installLinkLauncherPorts(pane.get(), {.zandelWindows = windows});
    // Takes a pointer to the member that returns the wanted rectangle, so one helper serves both
    // kinds of card. It gives a null rectangle while the row or its annexes are missing, and
    // otherwise moves the card from row to viewport coordinates.
    const auto at = [&](const QString& key, QRect (BubbleAnnexLayout::*rect)() const) {
        const TranscriptRowLayout* layout = pane->view()->realisedLayout(key);
        if (!layout || !layout->annexes()) return QRect();
        return ((layout->annexes()->*rect)()).translated(pane->view()->realisedRowGeometry().value(key).topLeft());
    };
    const auto pixel = [&](QPoint p) { return pane->view()->viewport()->grab().toImage().pixelColor(p); };
    // The sampled point lies 26 pixels to the right of and 22 below the card's corner, inside the
    // avatar. A change to the card's padding or avatar size has to be carried over to both of
    // these helpers.
    const auto avatarCentre = [&] { return at("s1", &BubbleAnnexLayout::userCardRect).topLeft() + QPoint(10 + 16, 6 + 16); };
    const auto iconCentre = [&] { return at("s2", &BubbleAnnexLayout::zandelCardRect).topLeft() + QPoint(10 + 16, 6 + 16); };
    // The null check comes first: without a card the helper would sample the point (26, 22) of the
    // viewport, which belongs to something else.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !at("s1", &BubbleAnnexLayout::userCardRect).isNull() && pixel(avatarCentre()) == QColor(0, 160, 0); }, 10'000))
        << pixel(avatarCentre()).name().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return pixel(iconCentre()) == QColor(0, 0, 200); }, 10'000)) << pixel(iconCentre()).name().toStdString();
    // The layouts are fetched after both pictures have arrived, because a pointer taken earlier
    // may belong to a layout that has since been replaced.
    const BubbleAnnexLayout* contact = pane->view()->realisedLayout("s1")->annexes();
    EXPECT_EQ(contact->userCardName(), "Scout");
    EXPECT_TRUE(contact->userCardAvatar().agent) << "the agent badge follows the name";
    const BubbleAnnexLayout* miniApp = pane->view()->realisedLayout("s2")->annexes();
    EXPECT_EQ(miniApp->zandelCardName(), "Team tasks");
    // The card shows the host alone, without the scheme and without the "/board" path.
    EXPECT_EQ(miniApp->zandelCardHost(), "tasks" + zandelHostSuffix());
    saveScreen(*pane, "transcript-cards-light");

    // A real click at the card's centre also covers the hit test, which emitting a signal would
    // skip.
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {}, at("s2", &BubbleAnnexLayout::zandelCardRect).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !windows->opened.isEmpty(); }));
    EXPECT_EQ(windows->opened, QStringList{board + "?lang=en Team tasks with-owner"});
    // The same card in one's own message names no owner.
    EXPECT_EQ(pane->miniAppCardOwnerAgentId(textMessage("x", 1, board)), std::optional<QString>("u2"));
    EXPECT_EQ(pane->miniAppCardOwnerAgentId(own("y", 1)), std::nullopt);
}

TEST_F(TranscriptPaneTest, AGroupNamesSendersAndReactorsByTheirNicknamesAndCutsLongChipNames)
{
    const QString longName = "Somebody with a nickname far too long for one chip";
    // The members cover the different sources of a name: u2 and u3 have a short group nickname, u4
    // has one too long for a chip, and u5 has none and must be named by the profile "Rae".
    fake.rest("GET", "/conversations/g1").reply(testsupport::FakeResponse::ok({{"conversation", {{"id", "g1"}, {"type", "group"}, {"title", "Team"},
        {"participants", Json::array({{{"user_id", "u1"}}, {{"user_id", "u2"}, {"group_nickname", "Patty"}},
                                      {{"user_id", "u3"}, {"group_nickname", "Quinn"}}, {{"user_id", "u4"}, {"group_nickname", json::toStd(longName)}},
                                      {{"user_id", "u5"}}})}}}}));
    fake.rest("GET", "/users/u5").reply(testsupport::FakeResponse::ok({{"id", "u5"}, {"nickname", "Rae"}, {"type", "human"}}));
    // The fixture's open() would build a pane for the direct chat, so the test starts the scope
    // and makes the group's pane itself.
    start();
    Message a = textMessage("s1", clock.nowMs() - 5000, "one", "u2", "g1");
    // The message carries the name "Pat", but the group calls the same user "Patty". The test
    // expects the group's nickname to win.
    a.senderDisplayName = QString("Pat");
    Message b = textMessage("s2", clock.nowMs() - 4000, "two", "u2", "g1");
    storeMessage(a);
    storeMessage(b);
    waitSeeded("g1");
    // Puts the reaction in as a received frame, so it takes the same path as one from the server.
    // The rising times 10 to 13 match the order of arrival, which keeps the order of chips and
    // names fixed.
    const auto react = [&](const QString& target, const QString& by, const QString& emoji, int64_t at) {
        testsupport::runTask(notifier("g1")->onReaction(
            frame("message.reaction", {{"target_message_id", json::toStd(target)}, {"emoji", json::toStd(emoji)}, {"removed", false}}, by, "g1", at)));
    };
    // Nobody but u2 has a loaded message: the others are named by the group and their profiles.
    react("s1", "u3", "🎉", 10);
    react("s1", "u5", "🎉", 11);
    react("s1", "u4", "👍", 12);
    react("s2", "u3", "😂", 13);
    // A group pane is built with the group flag set and with no peer, as there is no single other
    // person.
    TranscriptPane group(*scope, "g1", true, std::nullopt);
    group.resize(700, 600);
    group.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&group));
    const auto layoutOf = [&](const QString& id) { return group.view()->realisedLayout(id); };
    // The group and the profile of u5 come from different requests, in no fixed order. All the
    // parts are therefore tested in one condition, which holds only once both have arrived.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const TranscriptRowLayout* l = layoutOf("s1");
        return l && l->senderName() == "Patty" && l->reactionCount() == 2 && l->reactionTooltip(0) == "Quinn、Rae";
    })) << (layoutOf("s1") ? layoutOf("s1")->senderName().toStdString() + " / " + layoutOf("s1")->reactionTooltip(0).toStdString() : "");
    const TranscriptRowLayout* first = layoutOf("s1");
    EXPECT_EQ(first->reactionText(1), "👍 " + longName) << "the chip reads the whole name";
    // Two texts are kept for a chip: reactionText() holds the full name, while the shown label is
    // cut to fit 120 pixels and ends in an ellipsis. The width is measured in the font of the
    // label style, since a count of characters would say little about it.
    const QString shown = first->reactionShownLabel(1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(QFontMetrics(AppTextStyles::labelSmall().font()).horizontalAdvance(shown), 120);
    ASSERT_NE(layoutOf("s2"), nullptr);
    EXPECT_EQ(layoutOf("s2")->reactionText(0), "😂 Quinn");
    EXPECT_EQ(layoutOf("s2")->reactionShownLabel(0), "Quinn");
}

TEST_F(TranscriptPaneTest, TappingAReactionChipSendsTheReactionToggle)
{
    open({textMessage("s1", clock.nowMs() - 5000, "react to me")});
    // The signal stands in for the click on the chip. The check then covers both halves: the frame
    // that goes to the server and the user's own reaction kept in the state.
    emit pane->view()->reactionTapped("s1", "👍");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ws->framesOf("message.reaction").empty(); }));
    EXPECT_EQ(stateOf().myReactionByMsg.value("s1"), QString("👍"));
}

} // namespace
} // namespace messagestest

namespace messagestest {
namespace {

TEST_F(TranscriptPaneTest, TheFailedBadgeSaysWhyTheMessageFailed)
{
    open();
    // A voice clip whose upload the service refuses fails as an upload.
    fake.route("POST", "/media/upload").reply(testsupport::FakeResponse::status(500));
    auto chat = scope->read(messageProvider(kChat).notifier);
    testsupport::runTask(chat->sendVoice("AUDIO", "direct", 3, "audio/mp4", kPeer));
    QString clip;
    // The clip never reached the server, so the test doesn't know its id. It is found by its
    // failed status, and msgRowKeyId() gives the key under which the view lists its row.
    for (const Message& m : chat->state().items)
        if (m.localStatus == LocalStatus::failed) clip = msgRowKeyId(m);
    ASSERT_FALSE(clip.isEmpty());
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->view()->realisedLayout(clip) != nullptr; }));
    const TranscriptRowLayout* layout = pane->view()->realisedLayout(clip);
    ASSERT_FALSE(layout->failedBadgeRect().isNull());
    // The badge's centre is relative to the row, and the tooltip event wants a viewport position,
    // so the row's corner is added.
    const QPoint at = layout->failedBadgeRect().center() + pane->view()->realisedRowGeometry().value(clip).topLeft();
    QWidget* port = pane->view()->viewport();
    // Sending the help event directly avoids waiting for the pointer to rest over the badge. It
    // carries the place twice, in viewport and in screen coordinates.
    QHelpEvent help(QEvent::ToolTip, at, port->mapToGlobal(at));
    QApplication::sendEvent(port, &help);
    ASSERT_TRUE(testsupport::spinUntil([] { return QToolTip::isVisible(); }, 2000)) << "no tooltip over the badge";
    EXPECT_EQ(QToolTip::text(), "Attachment didn't upload");
    // Tooltips are shared by the whole program, so this one is hidden and doesn't stay for later
    // checks.
    QToolTip::hideText();

    // It scales in from half its size over 220 ms, overshooting a little on the way.
    const QColor danger = AppPaletteContext::palette(pane->view()).danger();
    // The point six pixels from the centre is outside the badge at half size and inside it at full
    // size. Its colour therefore shows that the scale reaches the painting and isn't just a
    // number.
    const QPoint rim = at + QPoint(6, 0);
    const auto pixel = [&] { return port->grab().toImage().pixelColor(rim); };
    EXPECT_NE(pixel(), danger) << "at first the badge is half its size";
    EXPECT_DOUBLE_EQ(pane->view()->failedBadgeScaleOf(clip), 0.5);
    // The clock moves in two steps of 110 ms: the scale is 0.5 at the start, above 1.0 halfway,
    // and exactly 1.0 at 220 ms.
    clock.advance(110);
    EXPECT_GT(pane->view()->failedBadgeScaleOf(clip), 1.0);
    clock.advance(110);
    EXPECT_DOUBLE_EQ(pane->view()->failedBadgeScaleOf(clip), 1.0);
    EXPECT_EQ(pixel(), danger);
}

TEST_F(TranscriptPaneTest, AFailedBubbleOffersOnlyItsFailedActions)
{
    open();
    Message failed = Message::draft({.chatId = kChat, .clientMsgId = "k9", .emittedAt = clock.nowMs(), .fragments = {TextFragment{"lost"}}, .senderId = kMe});
    failed.localStatus = LocalStatus::failed;
    // The failed message is passed with the signal and is never stored, so the menu must be built
    // from its status alone.
    emit pane->view()->failedMessageTapped(failed, QPoint(10, 10));
    QStringList labels;
    for (const ContextMenuItem& item : pane->lastMenuItems()) labels << item.label;
    // The whole list is compared, so an entry such as "Quote" or "Recall" showing up here would
    // fail the test. "Delete" comes last and is marked as destructive.
    EXPECT_EQ(labels, (QStringList{"Copy all", "Delete"}));
    EXPECT_TRUE(pane->lastMenuItems().back().destructive);
}

} // namespace
} // namespace messagestest

namespace messagestest {
namespace {

// Takes the place of the system clipboard for text. It reports success for each text, so the code
// under test goes on as after a copy that worked.
struct PaneSelectionClipboard final : ClipboardPort {
    bool trySet(const QString& text) override
    {
        copied << text;
        return true;
    }
    QStringList copied;
};

TEST_F(TranscriptPaneTest, ATextSelectionSetsTheConversationsFlagAndCopiesThroughItsMenu)
{
    PaneSelectionClipboard clipboard;
    // Declared after the clipboard it points to. Locals are destroyed in reverse order, so the
    // replacement ends before the recorder goes away.
    ScopedClipboardPort useClipboard(clipboard);
    open({textMessage("s1", clock.nowMs() - 5000, "hello there"), textMessage("s2", clock.nowMs() - 4000, "and more"),
          textMessage("s3", clock.nowMs() - 3000, "a    b")});
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->view()->realisedRowGeometry().size() == 3; }));
    TranscriptView* view = pane->view();
    const auto flag = [&] { return scope->read(chatTextSelectionActiveProvider(kChat)); };

    // The selection runs from the start of "hello there" to offset 3 of "and more". That covers
    // the whole first message and the word "and", and the copied text joins the two with a line
    // break.
    view->selectText({"s1", 0}, {"s2", 3});
    EXPECT_TRUE(flag());
    emit view->selectionMenuRequested(QPoint(20, 20));
    ASSERT_EQ(pane->lastMenuItems().size(), 1);
    EXPECT_EQ(pane->lastMenuItems().front().label, "Copy");
    // The entry's handler is called directly, so no popup has to be clicked. The copy may finish
    // later, which is why the clipboard is polled.
    pane->lastMenuItems().front().onTap();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !clipboard.copied.isEmpty(); }));
    EXPECT_EQ(clipboard.copied.front(), "hello there\nand");

    view->clearTextSelection();
    EXPECT_FALSE(flag());
    // In "a    b" the letter a is at offset 0 and b at offset 5, so the range 1 to 5 holds just
    // the four blanks. The view still returns them as selected text, but the conversation's flag
    // stays off.
    view->selectText({"s3", 1}, {"s3", 5});
    EXPECT_EQ(view->selectedText(), "    ");
    EXPECT_FALSE(flag()) << "blanks alone are no selection";
}

TEST_F(TranscriptPaneTest, QuotesShowTheLoadedOriginalAndJumpToIt)
{
    // The reference holds an id and a nickname but no content, so the preview has to be looked up
    // among the loaded messages.
    Message reply = own("s2", clock.nowMs() - 4000);
    reply.replyTo = ReplyRef{.replyToMsgId = "s1", .nickName = QString("Old nick")};
    // The quoted id belongs to no loaded message. With nothing to look up, the preview falls back
    // to "[Empty]".
    Message lost = own("s3", clock.nowMs() - 3000);
    lost.replyTo = ReplyRef{.replyToMsgId = "gone", .nickName = QString("Old nick")};
    open({textMessage("s1", clock.nowMs() - 5000, "the question"), reply, lost});
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->view()->realisedLayout("s3") != nullptr; }));
    const BubbleAnnexLayout* quoted = pane->view()->realisedLayout("s2")->annexes();
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(quoted->quotePreview(), "the question") << "the reference carries no fragments: the loaded original";
    EXPECT_EQ(quoted->quoteName(), "Old nick") << "nobody knows the sender better";
    EXPECT_EQ(pane->view()->realisedLayout("s3")->annexes()->quotePreview(), "[Empty]");

    QStringList jumps;
    // The pane doesn't scroll by itself here: it hands the quoted id to this callback, and the
    // test only checks that the right id arrives once.
    pane->onJumpToQuoted = [&](const QString& id) { jumps << id; };
    emit pane->view()->quoteActivated("s1");
    EXPECT_EQ(jumps, QStringList{"s1"});
}

TEST_F(TranscriptPaneTest, OnlyAGroupsAvatarsMentionTheirSender)
{
    open();
    QStringList mentions;
    const auto record = [&](const QString& id, const QString& name) { mentions << id + "|" + name; };
    Message m = textMessage("s1", clock.nowMs(), "hi");
    m.senderDisplayName = QString("Pat");
    // The same callback and the same message are used for both panes, so the group flag is the
    // only thing that can make the difference.
    pane->onMentionFromAvatar = record;
    emit pane->view()->avatarContextRequested(m, QPoint());
    EXPECT_TRUE(mentions.isEmpty()) << "a direct chat has nobody to mention";

    TranscriptPane group(*scope, "g1", true, std::nullopt);
    group.onMentionFromAvatar = record;
    emit group.view()->avatarContextRequested(m, QPoint());
    EXPECT_EQ(mentions, QStringList{"u2|Pat"});
}

TEST_F(TranscriptPaneTest, TheEmojiEntryOpensThePickerAndAPickReactsAndCounts)
{
    open({textMessage("s1", clock.nowMs() - 5000, "react to me")});
    // The signal needs a message from the conversation's state, and front() on an empty list would
    // be invalid, so the state must be filled first.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !stateOf().items.isEmpty(); }));
    emit pane->view()->messageMenuRequested(stateOf().items.front(), QPoint(40, 40), -1);
    ASSERT_FALSE(pane->lastMenuItems().isEmpty());
    ASSERT_EQ(pane->lastMenuItems().front().label, "Emoji");
    pane->lastMenuItems().front().onTap();
    EmojiPickerShell* shell = nullptr;
    // The picker opens as a child of the pane's window and not of the pane, so it is searched for
    // there, and polled because it needn't exist as soon as the entry's handler returns.
    ASSERT_TRUE(testsupport::spinUntil([&] { return (shell = pane->window()->findChild<EmojiPickerShell*>()) != nullptr; }));
    EXPECT_FALSE(shell->card()->hasTabs()) << "reactions take no stickers";
    const auto tiles = shell->card()->body()->findChildren<QToolButton*>("emojiTile");
    ASSERT_FALSE(tiles.isEmpty());
    // The test doesn't need to know which emoji the last tile holds. It reads the chosen one back
    // from the state and compares the rest with that.
    QTest::mouseClick(tiles.back(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ws->framesOf("message.reaction").empty(); }));
    EXPECT_EQ(ws->framesOf("message.reaction").size(), 1u);
    const QString emoji = stateOf().myReactionByMsg.value("s1");
    ASSERT_FALSE(emoji.isEmpty());
    // The pick must move to the front of the frequency list. value(0) gives an empty string while
    // the list is still empty, so polling can't read out of range.
    ASSERT_TRUE(testsupport::spinUntil([&] { return scope->read(reactionFrequencyProvider).value(0) == emoji; }))
        << scope->read(reactionFrequencyProvider).join(",").toStdString();
}

} // namespace
} // namespace messagestest

namespace messagestest {
namespace {

// A coroutine with a by-value parameter keeps the reply in its own frame. The channel's handler
// can thus stay an ordinary lambda that returns this task.
Task<MethodReply> transcriptPaneClipboardAnswer(MethodReply reply) { co_return reply; }

// The menu's media entries act on the attachment under the pointer: the second tile's copy and
// download take the second picture, the second file row's copy the second file; a right click
// in the gap between tiles finds no attachment and takes the message's first.
TEST_F(TranscriptPaneTest, TheMenuActsOnTheAttachmentUnderThePointerAndTheGapOnTheFirst)
{
    testsupport::TempDir folders;
    // The two pictures differ in colour, so the copied bytes alone tell which tile was used.
    const QByteArray red = transcriptPanePng(QColor(200, 0, 0));
    const QByteArray blue = transcriptPanePng(QColor(0, 0, 200));
    fake.route("GET", "/files/g1/one.png").reply(testsupport::FakeResponse::status(200, red, "image/png"));
    fake.route("GET", "/files/g2/two.png").reply(testsupport::FakeResponse::status(200, blue, "image/png"));
    fake.route("GET", "/files/f1/a.txt").reply(testsupport::FakeResponse::status(200, "first file", "text/plain"));
    fake.route("GET", "/files/f2/b.txt").reply(testsupport::FakeResponse::status(200, "second file", "text/plain"));
    const auto media = [&](const QString& kind, const QString& path, const QString& name) {
        return Fragment(MediaFragment{.kind = kind, .url = fake.origin() + path, .name = name, .size = 10});
    };
    // The text is replaced by four attachments, two pictures and then two files. Elements 0 to 3
    // of the media block follow the same order, and the indexes below rely on that.
    Message grid = textMessage("s1", clock.nowMs() - 5000, QString());
    grid.fragments = {media("image", "/files/g1/one.png", "one.png"), media("image", "/files/g2/two.png", "two.png"),
                      media("file", "/files/f1/a.txt", "a.txt"), media("file", "/files/f2/b.txt", "b.txt")};
    const QString origin = fake.origin();
    const QString root = folders.file("open_files");
    QStringList scanned;
    // Each override keeps an effect of the menu inside the test: downloads go to a temporary
    // folder, the scanner only notes the address, and opened files are cached under the temporary
    // root with the fake server as their media origin.
    open({grid}, {downloadsFolderProvider.overrideWithValue(folders.file("downloads")),
                  qrImageScannerProvider.overrideWithValue(QrImageScanner(
                      [&scanned](QPointer<QWidget>, std::optional<QString>, QString url) -> Task<void> {
                          scanned << url;
                          co_return;
                      })),
                  openFileCacheProvider.overrideWith([origin, root](Ref&) {
                      return std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = root, .mediaOrigin = origin});
                  })});
    // The override only names the folder, so it has to be made before the first download.
    QDir().mkpath(folders.file("downloads"));
    // The link joins two ends: the app's clipboard calls go in at app(), and the handler on the
    // runner() end answers them in place of the native side.
    ChannelLink link;
    QList<QByteArray> images;
    bool clipboardTakes = true;
    PlatformService::setClipboardMessengerForTesting(&link.app());
    // The handler keeps the bytes of each picture offered and then answers with clipboardTakes.
    // The flag is captured by reference, so the test can switch to a refusal later without
    // installing a new handler.
    MethodChannel(&link.runner(), NativeChannelNames::clipboard).setMethodCallHandler([&](MethodCall call) {
        if (call.method == "writeImage") images << ChannelArgs::bytes(call.arguments, "bytes");
        return transcriptPaneClipboardAnswer(MethodResult::success(clipboardTakes));
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->view()->realisedLayout("s1") != nullptr; }));
    ASSERT_NE(pane->view()->realisedLayout("s1")->mediaBlock(), nullptr);
    ASSERT_EQ(pane->view()->realisedLayout("s1")->mediaBlock()->elements().size(), 4u);
    // The row is laid out again as pictures arrive: read its boxes afresh each time.
    const auto box = [&](int element) {
        const int top = pane->view()->realisedRowGeometry().value("s1").top();
        return pane->view()->realisedLayout("s1")->mediaBlock()->elements().at(element).box.translated(0, top);
    };
    const auto at = [&](int element) { return box(element).center(); };
    // A right click through the view, then the menu's entry with that label.
    const auto choose = [&](QPoint point, const QString& label) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, pane->view()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(pane->view()->viewport(), &event);
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        for (const ContextMenuItem& item : pane->lastMenuItems())
            if (item.label == label && item.onTap) return item.onTap(), true;
        return false;
    };
    // Only completed downloads count, so waiting on the size of this list also waits for the files
    // to arrive.
    const auto downloadedUrls = [&] {
        QStringList urls;
        for (const DownloadItem& item : scope->read(downloadsProvider))
            if (item.status == DownloadStatus::completed) urls << item.sourceUrl;
        return urls;
    };

    ASSERT_TRUE(choose(at(1), "Copy image"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return images.size() == 1; }));
    EXPECT_EQ(images[0], blue);
    // A copy the clipboard took rings the message once; the ring is gone after 950 ms.
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->view()->locateRingRow() == "s1"; }));
    // The ring runs on the test's clock, so it stands still until the clock is moved by its full
    // 950 ms.
    clock.advance(950);
    EXPECT_EQ(pane->view()->locateRingRow(), QString());
    // Two pixels past the right edge of the first tile, at half its height, which is between the
    // two tiles.
    const auto gap = [&] { return QPoint(box(0).right() + 2, box(0).center().y()); };
    // The picture is still offered to the clipboard, so images grows to two, but the answer is now
    // false. This separates a copy that was tried from one that worked.
    clipboardTakes = false;
    ASSERT_TRUE(choose(gap(), "Copy image"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return images.size() == 2; }));
    EXPECT_EQ(images[1], red);
    // Five rounds of events give a wrongly started ring time to show before its absence is
    // checked.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(pane->view()->locateRingRow(), QString()) << "a refused copy plays no ring";
    clipboardTakes = true;

    ASSERT_TRUE(choose(at(1), "Scan QR code"));
    EXPECT_EQ(scanned, QStringList{origin + "/files/g2/two.png"}) << "the second tile is scanned";
    ASSERT_TRUE(choose(at(1), "Download"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return downloadedUrls().size() == 1; }));
    EXPECT_EQ(downloadedUrls(), QStringList{origin + "/files/g2/two.png"});
    const QList<Chat> chats = scope->read(chatListProvider).items;
    const MediaFragment second = *grid.fragments[1].as<MediaFragment>();
    // The expected name comes from the same function the app uses, called with the second fragment
    // and its index 1. A download that took the first tile's name or index would not match.
    EXPECT_EQ(scope->read(downloadsProvider).back().fileName, expectedChatDownloadName(chats, second, grid, 1));
    ASSERT_TRUE(choose(gap(), "Download"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return downloadedUrls().size() == 2; }));
    EXPECT_TRUE(downloadedUrls().contains(origin + "/files/g1/one.png")) << "the gap takes the first picture";

    // Element 3 is the second file. Files go to Qt's clipboard as local addresses and not through
    // the image channel above, so the test reads them back from there.
    ASSERT_TRUE(choose(at(3), "Copy file"));
    const auto clipboardFile = [] {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return mime && mime->hasUrls() && !mime->urls().isEmpty() ? mime->urls().first().toLocalFile() : QString();
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFileInfo(clipboardFile()).fileName() == "b.txt"; }));
    QFile copied(clipboardFile());
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), "second file");
    // Besides the plain list of addresses, the clipboard carries the format that GNOME's file
    // manager reads, whose first line says whether to copy or to cut.
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->data("x-special/gnome-copied-files").startsWith("copy\nfile://"));
    EXPECT_EQ(pane->view()->locateRingRow(), "s1");
    // The messenger belongs to the local link, so it is taken out before the link is destroyed. A
    // later test would otherwise call into an object that is gone.
    PlatformService::setClipboardMessengerForTesting(nullptr);
}

// The rows of the menu open now in the window, in order.
QList<ContextMenuRow*> transcriptPaneMenuRows(QWidget* window)
{
    // With no menu open the result is an empty list, so the helpers below need no check of their
    // own and can be polled while a menu is still on its way.
    DesktopContextMenu* menu = openDesktopContextMenu(window);
    return menu ? menu->rows() : QList<ContextMenuRow*>();
}

QStringList transcriptPaneMenuLabels(QWidget* window)
{
    QStringList labels;
    for (ContextMenuRow* row : transcriptPaneMenuRows(window)) labels << row->item().label;
    return labels;
}

// Clicks the open menu's row with that label, as the user picks it.
bool transcriptPaneMenuPick(QWidget* window, const QString& label)
{
    // Returns straight after the click, because picking an entry may close the menu and take its
    // rows with it.
    for (ContextMenuRow* row : transcriptPaneMenuRows(window))
        if (row->item().label == label) return QTest::mouseClick(row, Qt::LeftButton), true;
    return false;
}

QStringList transcriptPaneSnacks(QWidget* window)
{
    // Collects the message of each notice that still exists under the window, older ones included.
    // Callers therefore look for a text among them and don't compare the whole list.
    QStringList out;
    for (AppSnackBar* s : window->findChildren<AppSnackBar*>()) out << s->message();
    return out;
}

// "Share" follows "Forward" in the message menu; with no share sheet here it opens a small menu
// at the menu's place: the text alone for a text, the picture alone for a text with a picture
// (fetched into the temporary folder under a safe name), and notices for what cannot be shared.
TEST_F(TranscriptPaneTest, ShareOffersTheTextOrTheFirstMediaInAMenuAtThePointer)
{
    PaneSelectionClipboard clipboard;
    ScopedClipboardPort useClipboard(clipboard);
    testsupport::TempDir folders;
    const QByteArray picture = transcriptPanePng(QColor(0, 160, 0));
    fake.route("GET", "/files/p1/a.png").reply(testsupport::FakeResponse::status(200, picture, "image/png"));
    fake.route("GET", "/files/gone.png").reply(testsupport::FakeResponse::status(404, "missing", "text/plain"));
    Message text = textMessage("s1", clock.nowMs() - 5000, "share this line");
    Message withPicture = textMessage("s2", clock.nowMs() - 4000, "and a caption");
    // The name has a blank and a question mark on purpose, to show what becomes of them in the
    // temporary file's name.
    withPicture.fragments.push_back(MediaFragment{.kind = "image", .url = fake.origin() + "/files/p1/a.png", .name = QString("a b?.png"), .size = 10});
    const QString origin = fake.origin();
    const QString root = folders.file("open_files");
    open({text, withPicture}, {openFileCacheProvider.overrideWith([origin, root](Ref&) {
        return std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = root, .mediaOrigin = origin});
    })});
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->view()->realisedRowGeometry().size() == 2; }));
    QWidget* window = pane->window();
    // The notices need a host in the window, so it is installed before anything is shared.
    SnackHost::install(window);
    QPoint menuAt;
    // A right click on the bubble, then "Share" in its menu.
    const auto share = [&](const QString& id) {
        const QPoint point = pane->view()->realisedLayout(id)->bubbleRect().center() + QPoint(0, pane->view()->realisedRowGeometry().value(id).top());
        menuAt = pane->view()->viewport()->mapToGlobal(point);
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, menuAt);
        QApplication::sendEvent(pane->view()->viewport(), &event);
        if (!testsupport::spinUntil([&] { return transcriptPaneMenuLabels(window).contains("Share"); })) return false;
        const QStringList labels = transcriptPaneMenuLabels(window);
        // When "Forward" is absent, indexOf() gives -1 and the check would want "Share" at
        // position 0, so onForward must be set before the first call.
        EXPECT_EQ(labels.indexOf("Share"), labels.indexOf("Forward") + 1) << labels.join('|').toStdString();
        if (!transcriptPaneMenuPick(window, "Share")) return false;
        return testsupport::spinUntil([&] { return !transcriptPaneMenuLabels(window).contains("Share"); });
    };
    pane->onForward = [](const Message&) {};

    ASSERT_TRUE(share("s1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return transcriptPaneMenuLabels(window) == QStringList{"Copy"}; }))
        << "a text has nothing to show in the file manager: " << transcriptPaneMenuLabels(window).join('|').toStdString();
    // Allows 24 pixels, horizontal and vertical distance added together, between the pointer and
    // the menu's corner.
    EXPECT_LE((openDesktopContextMenu(window)->mapToGlobal(QPoint(0, 0)) - menuAt).manhattanLength(), 24) << "anchored at the menu's place";
    ASSERT_TRUE(transcriptPaneMenuPick(window, "Copy"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !clipboard.copied.isEmpty(); }));
    EXPECT_EQ(clipboard.copied, QStringList{"share this line"});

    ASSERT_TRUE(share("s2"));
    // This menu comes only after the picture has been fetched, so the wait covers the download as
    // well. A file on disk is also what adds the second entry.
    ASSERT_TRUE(testsupport::spinUntil([&] { return transcriptPaneMenuLabels(window) == QStringList({"Copy", "Show in File Explorer"}); }))
        << transcriptPaneMenuLabels(window).join('|').toStdString();
    EXPECT_TRUE(transcriptPaneSnacks(window).contains("Preparing..."));
    if (const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !screens.isEmpty()) {
        clock.advance(400); // the menu's opening runs on the test's clock
        QApplication::processEvents();
        window->grab().save(screens + "/chat-share-menu.png");
    }
    ASSERT_TRUE(transcriptPaneMenuPick(window, "Copy"));
    const auto clipboardFile = [] {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return mime && mime->hasUrls() && !mime->urls().isEmpty() ? mime->urls().first().toLocalFile() : QString();
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return !clipboardFile().isEmpty(); }));
    QFile copied(clipboardFile());
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), picture) << "the picture, not the caption";
    // Still the one text from the first share: the picture must not have gone through the text
    // clipboard as well.
    EXPECT_EQ(clipboard.copied.size(), 1);
    // The shared file lands in the system's temporary folder under "share_", a number of at least
    // 13 digits, and the name with its blank and question mark each turned into an underscore. The
    // matches are deleted at the end so they don't pile up between runs.
    const QStringList landed = QDir(QDir::tempPath()).entryList({"share_*_a_b_.png"}, QDir::Files);
    ASSERT_FALSE(landed.isEmpty());
    EXPECT_TRUE(QRegularExpression("^share_\\d{13,}_a_b_\\.png$").match(landed.back()).hasMatch()) << landed.back().toStdString();
    for (const QString& name : landed) QFile::remove(QDir::tempPath() + "/" + name);

    // What cannot be shared says so.
    Message empty = textMessage("s3", clock.nowMs(), QString());
    empty.fragments.clear();
    Message nowhere = textMessage("s4", clock.nowMs(), QString());
    nowhere.fragments = {MediaFragment{.kind = "file", .name = QString("x.pdf")}};
    Message gone = textMessage("s5", clock.nowMs(), QString());
    gone.fragments = {MediaFragment{.kind = "file", .url = fake.origin() + "/files/gone.png", .name = QString("gone.png")}};
    const QRect at(menuAt, QSize(1, 1));
    // Runs the share to its end and then looks for a notice that starts with the expected words.
    // Comparing the beginning is needed for "Couldn't share: ", which is followed by the reason.
    const auto says = [&](Task<void> task, const QString& expected) {
        testsupport::runTask(std::move(task));
        const QStringList snacks = transcriptPaneSnacks(window);
        return std::any_of(snacks.begin(), snacks.end(), [&](const QString& s) { return s.startsWith(expected); });
    };
    EXPECT_TRUE(says(shareOutgoingMessage(pane.get(), *scope, empty, at), "Can't share an empty message"));
    EXPECT_TRUE(says(shareOutgoingMessage(pane.get(), *scope, nowhere, at), "No file to share"));
    EXPECT_TRUE(says(shareOutgoingText(pane.get(), QString(), at), "Nothing to share"));
    EXPECT_TRUE(says(shareOutgoingMessage(pane.get(), *scope, gone, at), "Couldn't share: "));
    EXPECT_EQ(openDesktopContextMenu(window), nullptr) << "no menu for what cannot be shared";
    // The name's rule checked alone with fixed values: folder "/t", number 42 and "a b?.png" give
    // "/t/share_42_a_b_.png".
    EXPECT_EQ(shareTempFilePath("/t", 42, "a b?.png"), "/t/share_42_a_b_.png");
}

// A stored attachment path may name any file of the user's (a synced or restored record wrote
// it as the message's archived media): "Share" puts the file on the clipboard only when it lies
// inside the program's own folders; one outside, or a link out of them, is never shared.
TEST_F(TranscriptPaneTest, ShareNeverCopiesAStoredPathOutsideTheProgramsFolders)
{
    PaneSelectionClipboard clipboard;
    ScopedClipboardPort useClipboard(clipboard);
    testsupport::TempDir folders;
    const QString root = folders.file("open_files");
    QDir().mkpath(root);
    // Makes the parent folder first, as "elsewhere" doesn't exist yet. The file is closed when the
    // lambda ends, so its bytes are on disk before the path is used.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // A neighbour of the cache root and not inside it, though both lie in the same temporary
    // folder. Being somewhere under that folder must not be enough.
    const QString secret = folders.file("elsewhere/id_rsa");
    write(secret, "private key");
    const QString own = root + "/kept.txt";
    write(own, "own copy");
    // The link's own path lies inside the root, and only its target is outside. Comparing path
    // strings would let it through, so the case holds only if the link is resolved first.
    const QString link = root + "/link.txt";
    ASSERT_TRUE(QFile::link(secret, link));
    struct Case {
        const char* id;
        QString storedPath;
        bool shared;
    };
    // The two refused cases come first. The clipboard can then be checked for emptiness after each
    // of them, before the last case puts a file there.
    const std::vector<Case> cases{{"f1", secret, false}, {"f2", link, false}, {"f3", own, true}};
    std::vector<Message> messages;
    for (const Case& c : cases) {
        // The growing list adds 0, 1 and 2 ms, which gives the messages distinct times in the
        // order of the cases.
        Message m = textMessage(c.id, clock.nowMs() - 5000 + int64_t(messages.size()), QString());
        m.fragments = {MediaFragment{.kind = "file", .url = fake.origin() + "/files/p1/doc.txt", .name = QString("doc.txt")}};
        // The stored path sits under the key "0", for the message's only attachment. This test
        // sets up no reply for the attachment's address, so the expected content can only come
        // from the stored copy.
        m.metadata = Json{{"archived_media", {{"0", c.storedPath.toStdString()}}}};
        messages.push_back(m);
    }
    const QString origin = fake.origin();
    open(messages, {openFileCacheProvider.overrideWith([origin, root](Ref&) {
        return std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = root, .mediaOrigin = origin});
    })});
    ASSERT_TRUE(testsupport::spinUntil([&] { return pane->view()->realisedRowGeometry().size() == 3; }));
    QWidget* window = pane->window();
    SnackHost::install(window);
    pane->onForward = [](const Message&) {};
    const auto clipboardFile = [] {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return mime && mime->hasUrls() && !mime->urls().isEmpty() ? mime->urls().first().toLocalFile() : QString();
    };
    // The clipboard is shared with the tests that ran before, and a file left by one of them would
    // break the checks for emptiness.
    QGuiApplication::clipboard()->clear();
    for (const Case& c : cases) {
        // Adds the case's id to a failure message, since all three run through the same lines.
        SCOPED_TRACE(c.id);
        const QPoint point = pane->view()->realisedLayout(c.id)->bubbleRect().center() +
                             QPoint(0, pane->view()->realisedRowGeometry().value(c.id).top());
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, pane->view()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(pane->view()->viewport(), &event);
        ASSERT_TRUE(testsupport::spinUntil([&] { return transcriptPaneMenuLabels(window).contains("Share"); }));
        ASSERT_TRUE(transcriptPaneMenuPick(window, "Share"));
        if (!c.shared) {
            ASSERT_TRUE(testsupport::spinUntil([&] {
                const QStringList snacks = transcriptPaneSnacks(window);
                return std::any_of(snacks.begin(), snacks.end(), [](const QString& t) { return t.startsWith("No file to share"); });
            }))
                << transcriptPaneSnacks(window).join('|').toStdString();
            // The notice must come in place of the small menu and not alongside it, and the
            // clipboard must still be empty.
            EXPECT_FALSE(transcriptPaneMenuLabels(window).contains("Copy")) << "nothing to copy";
            EXPECT_TRUE(clipboardFile().isEmpty());
            continue;
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return transcriptPaneMenuLabels(window).contains("Copy"); }));
        ASSERT_TRUE(transcriptPaneMenuPick(window, "Copy"));
        ASSERT_TRUE(testsupport::spinUntil([&] { return !clipboardFile().isEmpty(); }));
        QFile f(clipboardFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Comparing the content and not the path leaves it open whether the stored file itself or
        // a copy of it was put on the clipboard.
        EXPECT_EQ(f.readAll(), "own copy") << clipboardFile().toStdString();
    }
}

} // namespace
} // namespace messagestest
