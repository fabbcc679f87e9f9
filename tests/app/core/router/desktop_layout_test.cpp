// The desktop layout's stored sizes over a real preference file, the wide-layout test, the
// deep-link grammar with its user-id check, and the refresh registry's longest-prefix rule.
#include "app/core/providers/platform_providers.h"
#include "app/core/links/deep_link_checks.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/router/desktop_refresh.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

class DesktopLayoutTest : public ::testing::Test {
protected:
    // Every call opens a new store on the same file, so a value written through one and read
    // through another has been through the file, as after a restart.
    std::shared_ptr<PreferenceStore> store() { return std::make_shared<PreferenceStore>(dir.file("prefs.ini")); }
    testsupport::TempDir dir;
};

TEST_F(DesktopLayoutTest, TheListWidthStartsAt320ClampsStoredAndSetValuesAndWritesOnlyChanges)
{
    EXPECT_EQ(DesktopChatListWidth(store()).state(), 320);
    // Stored values are clamped on reading to 240 through 480: 600 shows as 480, 100 as 240, and
    // 300.5 keeps its fraction.
    for (const auto& [stored, shown] : std::vector<std::pair<double, double>>{{600, 480}, {100, 240}, {300.5, 300.5}}) {
        store()->setDouble(DesktopChatListWidth::kKey, stored);
        EXPECT_EQ(DesktopChatListWidth(store()).state(), shown) << stored;
    }
    // The loop left 300.5 in the file. Removing it lets the next object start from the default, so
    // the write checked below comes from set() alone.
    store()->remove(DesktopChatListWidth::kKey);
    DesktopChatListWidth width(store());
    width.set(239.5);
    EXPECT_EQ(width.state(), 240);
    EXPECT_EQ(store()->getDouble(DesktopChatListWidth::kKey), 240.0);
    // Removes the key behind the object's back. width still holds 240, so set(240) is no change,
    // and the key staying absent proves that nothing was written.
    store()->remove(DesktopChatListWidth::kKey);
    width.set(240);
    EXPECT_FALSE(store()->getDouble(DesktopChatListWidth::kKey)) << "an equal value writes nothing";
    width.set(9999);
    EXPECT_EQ(DesktopChatListWidth(store()).state(), 480) << "kept across a restart";
}

TEST_F(DesktopLayoutTest, TheComposerHeightIsNoneUntilSetClampsAndResetRemovesItsKey)
{
    DesktopInputBarHeight height(store());
    EXPECT_FALSE(height.state());
    height.reset();
    EXPECT_FALSE(height.state()) << "reset of none does nothing";
    height.set(64);
    EXPECT_EQ(height.state(), 64.0);
    EXPECT_EQ(store()->getDouble(DesktopInputBarHeight::kKey), 64.0);
    // Written straight to the store, past set(), to show that reading clamps too: 20 becomes 64
    // and 1000 becomes 300.
    store()->setDouble(DesktopInputBarHeight::kKey, 20);
    EXPECT_EQ(DesktopInputBarHeight(store()).state(), 64.0);
    store()->setDouble(DesktopInputBarHeight::kKey, 1000);
    EXPECT_EQ(DesktopInputBarHeight(store()).state(), 300.0);
    // Starts from the stored 1000, so reset() has both a state and a key to drop. A key left
    // behind would bring 300 back in the next object.
    DesktopInputBarHeight stored(store());
    stored.reset();
    EXPECT_FALSE(stored.state());
    EXPECT_FALSE(DesktopInputBarHeight(store()).state()) << "after reset a restart reads none";
}

TEST(DesktopLayout, WideFromExactly720)
{
    EXPECT_TRUE(isWideLayout(720));
    // Also shows that the width is not rounded first, since 719.9 would round to 720 and count as
    // wide.
    EXPECT_FALSE(isWideLayout(719.9));
    EXPECT_FALSE(isWideLayout(0));
}

TEST(DeepLinkChecks, UserLinksNeedOneSegmentOfTheUserIdFormAndShareLinksACode)
{
    const QString id = QStringLiteral("usr_01HALVRNDEMQ0CLE0000000000");
    struct Case {
        QString link;
        bool routable;
        std::optional<QString> userId;
    };
    // One trailing slash and capitals in scheme or host are accepted, but the id itself is
    // case-sensitive and of fixed length: the lower-case form and the one a character shorter
    // fail. An encoded slash, %2F, does not pass as part of an id.
    const std::vector<Case> cases{
        {"halvorn://u/" + id, true, id},
        {"halvorn://u/" + id + "/", true, id},
        {"HALVORN://U/" + id + "?chat=1", true, id},
        {"halvorn://u/", false, {}},
        {"halvorn://u/" + id + "/more", false, {}},
        {"halvorn://u/u2", false, {}},
        {"halvorn://u/usr_01halvrndemq0cle0000000000", false, {}},
        {"halvorn://u/usr_01HALVRNDEMQ0CLE000000000", false, {}},
        {"halvorn://u/..%2F..%2Fadmin", false, {}},
        {"halvorn://u/usr_01HALVRNDEMQ0CLE000000000%2F", false, {}},
        {"halvorn://shared-agent?code=abc", true, {}},
        {"halvorn://shared-agent?code=", false, {}},
        {"halvorn://shared-agent", false, {}},
        {"https://u/" + id, false, {}},
        {"halvorn://x/" + id, false, {}},
    };
    for (const Case& c : cases) {
        const QUrl url(c.link);
        EXPECT_EQ(isAcceptedDeepLink(url), c.routable) << c.link.toStdString();
        // Rows without an id skip this check; a share link is routable yet names no user.
        if (c.userId) EXPECT_EQ(userIdForDeepLink(url), c.userId) << c.link.toStdString();
    }
    EXPECT_TRUE(chatRequestedForDeepLink(QUrl("halvorn://u/" + id + "?chat=1&draft=hi%20there")));
    // The flag is the value "1", not just anything that reads as true.
    EXPECT_FALSE(chatRequestedForDeepLink(QUrl("halvorn://u/" + id + "?chat=true")));
    EXPECT_EQ(draftForDeepLink(QUrl("halvorn://u/" + id + "?chat=1&draft=hi%20there")), QStringLiteral("hi there"));
    // An empty draft counts as none, so callers need not tell the two apart.
    EXPECT_FALSE(draftForDeepLink(QUrl("halvorn://u/" + id + "?chat=1&draft=")));
    // The query has to be split before it is decoded: "a%26b" decoded first would become "a&b" and
    // be cut to "a".
    EXPECT_EQ(agentImageCodeForDeepLink(QUrl("halvorn://shared-agent?code=a%26b")), QStringLiteral("a&b"));
    EXPECT_EQ(DeepLink::buildUserLink(id), "halvorn://u/" + id);
    // The web host is the build's setting.
    EXPECT_EQ(DeepLink::webHost(), QStringLiteral(CONFIGURED_WEB_HOST));
    // The adjacent literals are joined at compile time, so CONFIGURED_WEB_HOST must be defined as
    // a quoted string.
    EXPECT_EQ(DeepLink::buildAgentImageShareUrl("abc"), QStringLiteral("https://" CONFIGURED_WEB_HOST "/halvorn/share?code=abc"));
    EXPECT_EQ(DeepLink::buildShareUrl(id), QStringLiteral("https://" CONFIGURED_WEB_HOST "/u/") + id);
}

TEST(RefreshRegistry, TheLongestRegisteredPrefixRunsAndOnlyItsOwnCallbackUnregisters)
{
    RefreshRegistry registry;
    QStringList ran;
    // Each callback is kept in a variable because unregisterPath() needs the same one again to
    // recognise the entry's owner.
    auto chat = RefreshRegistry::callback([&]() -> Task<void> {
        ran << "chat";
        co_return;
    });
    auto chatX = RefreshRegistry::callback([&]() -> Task<void> {
        ran << "chat/x";
        co_return;
    });
    registry.registerPath("/chat", chat);
    registry.registerPath("/chat/x", chatX);
    // "/chat/x/y" lies under both registered paths and runs just the longer one; "/chat/z" falls
    // back to "/chat". The result tells whether a callback was found.
    EXPECT_TRUE(testsupport::runTask(registry.dispatch("/chat/x/y")));
    EXPECT_TRUE(testsupport::runTask(registry.dispatch("/chat/z")));
    EXPECT_FALSE(testsupport::runTask(registry.dispatch("/contacts")));
    EXPECT_EQ(ran, QStringList({"chat/x", "chat"}));

    registry.unregisterPath("/chat/x", chat);
    EXPECT_EQ(registry.size(), 2) << "another callback leaves the entry";
    registry.unregisterPath("/chat/x", chatX);
    EXPECT_EQ(registry.size(), 1);
    auto newer = RefreshRegistry::callback([]() -> Task<void> { co_return; });
    // Registering a path again replaces its callback, so the size stays 1, and the older callback
    // can no longer remove the entry.
    registry.registerPath("/chat", newer);
    registry.unregisterPath("/chat", chat);
    EXPECT_EQ(registry.size(), 1) << "a newer page's registration survives the older one's disposal";
}

TEST(ShortcutHint, SpellsCtrlThenShiftThenTheKey)
{
    EXPECT_EQ(shortcutHint("1"), "Ctrl+1");
    EXPECT_EQ(shortcutHint(","), "Ctrl+,");
    EXPECT_EQ(shortcutHint(",", true), "Ctrl+Shift+,");
}

} // namespace
