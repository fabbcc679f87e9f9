// The root's pure rules: what a resume repairs, what back does, bounded exit steps, the URLs a
// mini app may open, the desktop portal's colour scheme and the chat scheme's theme memo.
#include "app/core/shell/bounded_step.h"
#include "app/core/shell/chat_scheme_theme.h"
#include "app/core/shell/resume_actions.h"
#include "app/core/shell/system_brightness.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/theme/hct.h"
#include "platform/async/fire_and_forget.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <QDBusVariant>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

// The rule is a pure function of whether a chat is open, when it was last marked read, the present
// time and the connection status. Nothing here needs a clock, a socket or a widget.
TEST(ResumeActionsRule, FollowsTheConnectionAndMarksReadOncePerSecond)
{
    using S = WsConnStatus;
    // The statuses fall into three groups. A live connection asks for neither step, one still
    // being set up asks only for the reload, and one that is down or refused asks for both.
    struct Case {
        S status;
        bool reconnect;
        bool reload;
    } cases[] = {
        {S::connected, false, false},   {S::connecting, false, true}, {S::handshaking, false, true},
        {S::disconnected, true, true},  {S::reconnecting, true, true}, {S::authFailed, true, true},
    };
    for (const Case& c : cases) {
        const ResumeActions a = decideResumeActions(false, std::nullopt, 0, c.status);
        EXPECT_EQ(a.reconnect, c.reconnect) << static_cast<int>(c.status);
        EXPECT_EQ(a.reloadLists, c.reload) << static_cast<int>(c.status);
        // Presence is resynced for every status in the table, even on a connection that never
        // dropped.
        EXPECT_TRUE(a.resyncPresence);
        EXPECT_FALSE(a.markActiveChatRead) << "nothing open";
    }
    // Times are in microseconds. A first mark passes at once. After a mark at 5'000'000 a resume
    // at 5'999'999 is still held back, and one at 6'000'000 passes, so the one-second limit is
    // inclusive.
    const int64_t t0 = 5'000'000;
    EXPECT_TRUE(decideResumeActions(true, std::nullopt, t0, S::connected).markActiveChatRead);
    EXPECT_FALSE(decideResumeActions(true, t0, t0 + 999'999, S::connected).markActiveChatRead);
    EXPECT_TRUE(decideResumeActions(true, t0, t0 + 1'000'000, S::connected).markActiveChatRead);
}

TEST(BackRule, ConversationsGoToTheBackgroundOtherTabsReturnToThem)
{
    // The match has to be on a whole path segment: "/chat/c1" belongs to the conversations, while
    // "/chats" merely shares the prefix and must go the other way.
    EXPECT_EQ(decideBackAction("/chat"), BackAction::backgroundApp);
    EXPECT_EQ(decideBackAction("/chat/c1"), BackAction::backgroundApp);
    EXPECT_EQ(decideBackAction("/chats"), BackAction::goToChat);
    EXPECT_EQ(decideBackAction("/settings"), BackAction::goToChat);

    // handleBack returns true when an interceptor consumed the press. An empty registry returns
    // false, which leaves the press to the caller.
    BackInterceptorRegistry registry;
    EXPECT_FALSE(registry.handleBack());
    int asked = 0;
    registry.add([&] { ++asked; return true; });
    // The latest interceptor declines, and its answer is final: the older one would have said true
    // but is not consulted, so the counter stays at 0.
    const int second = registry.add([] { return false; });
    EXPECT_FALSE(registry.handleBack()) << "only the latest is asked";
    EXPECT_EQ(asked, 0);
    // Removal goes by the number that add returned. With the second gone the first is the latest
    // again, and it consumes the press.
    registry.remove(second);
    EXPECT_TRUE(registry.handleBack());
}

TEST(ExitSteps, AStepThatHangsOrFailsStillLetsTheExitGoOn)
{
    // Both the step's own delay and the limit run on this clock, so the test waits for no real
    // time. The clock is declared before the scope that installs it and so outlives it.
    VirtualClock clock;
    ScopedClock use(clock);
    bool done = false;
    auto hanging = []() -> Task<void> { co_await delay(60'000); };
    // The lambda captures nothing and gets its data as arguments. A coroutine copies its
    // parameters into its frame, whereas captures would die with the temporary closure at the end
    // of this statement. The flag may be a reference because it is a local that outlives the step.
    fireAndForget("test.exit", [](bool& done, std::function<Task<void>()> step) -> Task<void> {
        co_await boundedStep("database", 2000, step);
        done = true;
    }(done, hanging));
    // The advances add up: 1999 is just short of the 2000 limit, 1 more reaches it, and a further
    // 58'000 reaches the 60'000 at which the hanging step itself ends.
    clock.advance(1999);
    EXPECT_FALSE(done);
    clock.advance(1);
    EXPECT_TRUE(done) << "ended at its 2 s limit";
    clock.advance(58'000); // the abandoned step ends too, so nothing outlives the test

    // The co_return is never reached, but it makes the lambda a coroutine. The exception therefore
    // travels in the Task to whoever awaits it and is not thrown by the call itself.
    auto failing = []() -> Task<void> {
        throw std::runtime_error("disk gone");
        co_return;
    };
    EXPECT_NO_THROW(testsupport::runTask(boundedStep("harness", 2000, failing)));
}

TEST(MiniAppLinks, OnlyWebAddressesLeaveTheApplication)
{
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "mailto:a@example.com", "halvorn://u/u1",
                            "ftp://example.com/x", "http://", "", "//example.com", "data:text/html,hi"})
        EXPECT_FALSE(TolvekApp::openExternalUrl(url)) << url;
}

TEST(DesktopColourScheme, PreferDarkIsOneWhateverTheWrapping)
{
    EXPECT_EQ(SystemBrightnessWatcher::fromPortalValue(QVariant(1u)), Brightness::dark);
    // The portal may hand over its number inside a D-Bus variant, which has to be unwrapped before
    // it is compared.
    EXPECT_EQ(SystemBrightnessWatcher::fromPortalValue(QVariant::fromValue(QDBusVariant(QVariant(1u)))), Brightness::dark);
    EXPECT_EQ(SystemBrightnessWatcher::fromPortalValue(QVariant(2u)), Brightness::light);
    EXPECT_EQ(SystemBrightnessWatcher::fromPortalValue(QVariant(0u)), Brightness::light);
    // Only the number counts. Text that says "dark" is not the value 1, so it falls to light like
    // 0 and 2.
    EXPECT_EQ(SystemBrightnessWatcher::fromPortalValue(QVariant("dark")), Brightness::light);
}

// Predictable colours in place of the real colour model. The bases 30 and 220 keep dark and light
// apart, and every channel stays within 0 to 255. The accent is left unset below chroma 8, which
// the "ink" case further down depends on.
ChatSchemeRoles stubRoles(const ChatSchemeSeeds& seeds, bool dark)
{
    const int base = dark ? 30 : 220;
    ChatSchemeRoles roles;
    roles.canvas = QColor(base, base, int(seeds.canvasHue) % 256);
    roles.incoming = QColor(base, base + 5, base);
    roles.outgoing = QColor(base, base, base + 9);
    if (seeds.outgoingChroma >= 8) roles.accent = QColor(200, 60, 20);
    roles.canvasVariant = QColor(base - 4, base - 4, base - 4);
    return roles;
}

TEST(ChatSchemeTheme, RecoloursSevenChatColoursAndHandsBackTheSameThemeForTheSameScheme)
{
    const AppTheme& light = AppTheme::light();
    // Pointers are compared, not colours: the default scheme must hand back the very theme object
    // it was given, without building a copy.
    EXPECT_EQ(themeWithChatScheme(light, ChatColorScheme()).get(), &light) << "the default scheme is the theme itself";

    const ChatColorScheme oat = ChatColorScheme::derive("oat", *chatSchemePresetById("oat")->seeds, stubRoles);
    // Kept in a shared pointer while later calls ask for the dark theme and for another scheme, to
    // show at the end that replacing the remembered theme does not destroy one still in use.
    std::shared_ptr<const AppTheme> once = themeWithChatScheme(light, oat);
    EXPECT_EQ(themeWithChatScheme(light, oat), once);
    const AppPalette& p = once->palette();
    EXPECT_EQ(p.chatCanvas(), oat.lightRoles()->canvas);
    EXPECT_EQ(p.bubbleOutgoing(), oat.lightRoles()->outgoing);
    EXPECT_EQ(p.chatAccent(), *oat.lightRoles()->accent);
    // The border of an incoming bubble has no role of its own in the scheme. It takes the base
    // palette's hairline.
    EXPECT_EQ(p.bubbleIncomingBorder(), light.palette().hairline());
    EXPECT_EQ(p.background(), light.palette().background()) << "the rest of the interface keeps its colours";
    // The brightness of the base theme chooses the role set, so the same scheme gives its dark
    // canvas here.
    EXPECT_EQ(themeWithChatScheme(AppTheme::dark(), oat)->palette().chatCanvas(), oat.darkRoles()->canvas);

    const ChatColorScheme ink = ChatColorScheme::derive("ink", *chatSchemePresetById("ink")->seeds, stubRoles);
    std::shared_ptr<const AppTheme> inked = themeWithChatScheme(light, ink);
    EXPECT_NE(inked, once);
    EXPECT_EQ(inked->palette().chatAccent(), light.palette().chatAccent()) << "no accent: the palette's stays";
    EXPECT_EQ(once->palette().chatCanvas(), oat.lightRoles()->canvas) << "a holder keeps its theme after the memo moved on";
}

} // namespace

namespace {

TEST(ChatSchemeRoles, TonesCapsAndAccentOnTheHctModel)
{
    using R = ChatSchemeRole;
    EXPECT_EQ(chatSchemeToneFor(R::canvas, 0, false), 93);
    EXPECT_EQ(chatSchemeToneFor(R::incoming, 0, false), 98);
    EXPECT_EQ(chatSchemeToneFor(R::outgoing, 0, false), 85);
    EXPECT_EQ(chatSchemeToneFor(R::canvas, 0, true), 11);
    EXPECT_EQ(chatSchemeToneFor(R::incoming, 0, true), 18);
    EXPECT_EQ(chatSchemeToneFor(R::outgoing, 0, true), 31);
    // Dark outgoing is the one checked tone that moves with the second argument: 0 gives 31 and 2
    // gives 37.
    EXPECT_EQ(chatSchemeToneFor(R::outgoing, 2, true), 37);

    // The seeds of 80 lie above every cap tested below (64, 12, 14 and 40), so each cap has to
    // take effect. The extra 0.5 in the bounds leaves room for rounding to 8-bit channels.
    ChatSchemeSeeds vivid{0, 30, 80, 30, 80, 30, 80};
    const ChatSchemeRoles light = chatSchemeRolesFor(vivid, false);
    EXPECT_LE(hctFromArgb(light.outgoing.rgba()).chroma, 64.5) << "outgoing capped at 64 in light";
    EXPECT_LE(hctFromArgb(light.canvas.rgba()).chroma, 12.5);
    EXPECT_LE(hctFromArgb(light.incoming.rgba()).chroma, 14.5);
    EXPECT_LE(hctFromArgb(chatSchemeRolesFor(vivid, true).outgoing.rgba()).chroma, 40.5);
    ASSERT_TRUE(light.accent);
    // The accent has a fixed tone for each brightness, 30 in light and 80 in dark, again with a
    // margin for channel rounding.
    EXPECT_NEAR(hctFromArgb(light.accent->rgba()).tone, 30, 0.6);
    EXPECT_NEAR(hctFromArgb(chatSchemeRolesFor(vivid, true).accent->rgba()).tone, 80, 0.6);

    ChatSchemeSeeds faint = vivid;
    // Only this field differs from the vivid seeds, so the pair 7.99 and 8 shows that the limit
    // itself already earns an accent.
    faint.outgoingChroma = 7.99;
    EXPECT_FALSE(chatSchemeRolesFor(faint, false).accent) << "accent only from chroma 8";
    faint.outgoingChroma = 8;
    EXPECT_TRUE(chatSchemeRolesFor(faint, false).accent);

    const ChatSchemeRoles ink = chatSchemeRolesFor(*chatSchemePresetById("ink")->seeds, false);
    // The three channels must be exactly equal. A tolerance would let a slight tint through.
    EXPECT_EQ(ink.canvas.red(), ink.canvas.green());
    EXPECT_EQ(ink.canvas.green(), ink.canvas.blue()) << "chroma 0 is grey";
    EXPECT_FALSE(ink.accent);
}

} // namespace
