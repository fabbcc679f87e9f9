// The root widget over a real scope and the native channels: theme switches with the runner's
// title bar, the tray badge, the foreground flag and the locale reaching Qt's own texts.
#include "app/core/db/app_database_provider.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/chat_color_scheme.h"
#include "app/core/providers/preferences/font_scale_notifier.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/router/route_error_page.h"
#include "app/core/services/local_agent/dsh_instance.h"
#include "app/core/network/hub/reloader_ports.h"
#include "app/core/providers/push_service.h"
#include "app/core/shell/push_tap_binding.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/services/screenshot/snap_hotkey.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "platform/async/fire_and_forget.h"
#include "app/core/theme/app_theme.h"
#include "app/l10n/app_localizations.h"
#include "platform/http_server/http_server.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/app/core/db/database_close.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// An empty success for whatever the app calls. Callers that await the runner need some reply, or
// their coroutines would stay suspended.
Task<MethodReply> shellReplyNull()
{
    co_return MethodResult::success();
}

// The session without the service: tests set the state directly.
class ShellScriptedAuth : public AuthNotifier {
public:
    using AuthNotifier::AuthNotifier;
    void signIn(const QString& id)
    {
        User user;
        user.id = id;
        setState(AuthState::signedIn(user));
    }
    void signOut() { setState(AuthState::signedOut()); }
};

// The font scale as a changed preference would leave it; the app itself never writes it.
class ScriptedFontScale : public FontScaleNotifier {
public:
    using FontScaleNotifier::FontScaleNotifier;
    void set(double scale) { setState(scale); }
};

// The seeds are ignored, so every scheme yields the same two canvases and a test can name the
// expected colour in advance. No accent is set.
ChatSchemeRoles flatRoles(const ChatSchemeSeeds&, bool dark)
{
    ChatSchemeRoles roles;
    roles.canvas = dark ? QColor(0x20, 0x30, 0x40) : QColor(0xE0, 0xE8, 0xF0);
    roles.incoming = roles.canvas.lighter();
    roles.outgoing = roles.canvas.darker();
    roles.canvasVariant = roles.canvas;
    return roles;
}

// Runs a real root widget against a channel link whose runner end is played by the test. Each call
// the app makes on the window, tray and zandel channels is recorded in order in `calls`, and tests
// drive the app through the notifiers in `scope`.
class TolvekAppTest : public ::testing::Test {
protected:
    TolvekAppTest()
    {
        // The messenger and the handlers have to be in place before the root is built, because the
        // root already calls the runner on start and tests count those first calls.
        setRunnerMessenger(&link.app());
        for (const QString& channel : {NativeChannelNames::window, NativeChannelNames::tray, NativeChannelNames::zandel}) {
            // The channel object is a temporary. The handler stays registered on the link after it
            // is gone, so the lambda keeps its own copy of the channel name.
            MethodChannel(&link.runner(), channel).setMethodCallHandler([this, channel](MethodCall call) {
                calls.append({channel, call.method, call.arguments.toMap()});
                return shellReplyNull();
            });
        }
        // The system brightness is fixed to light, so ThemeMode::system has the same result on any
        // desktop.
        root = std::make_unique<TolvekApp>(scope, RoutePages(), [] { return Brightness::light; });
    }
    ~TolvekAppTest() override
    {
        settle(); // every channel call answered, so no call is left waiting on a link that goes
        root.reset();
        // A second round delivers what the root posted while it was being destroyed, as long as
        // the link and the scope still exist.
        settle();
        // The messenger is a process-wide pointer into `link`, which is destroyed right after this
        // body. The locale and the text scale are process-wide too and would otherwise leak into
        // the next test.
        setRunnerMessenger(nullptr);
        setActiveAppLocale(AppLocale{"en", {}, {}});
        AppTextScale::setCurrent(1.0);
    }

    // One call as the runner received it.
    struct Call {
        QString channel;
        QString method;
        QVariantMap args;
    };
    // Filters by method name alone and keeps the order of arrival, so `last()` is the newest call.
    // The channel is not compared.
    QList<QVariantMap> argsOf(const QString& method) const
    {
        QList<QVariantMap> out;
        for (const Call& c : calls)
            if (c.method == method) out.append(c.args);
        return out;
    }
    // Channel messages travel as posted events: a few turns of the loop deliver them all.
    void settle()
    {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    // Renders the root and its children and reads a point near the corner, where the window
    // background shows. The alpha bits are forced on so that the result compares with opaque
    // literals.
    QRgb pixel() const { return root->grab().toImage().pixel(2, 2) | 0xFF000000u; }

    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    // Declared before the scope and the root, and so destroyed after both: members go in reverse
    // order.
    ChannelLink link;
    QList<Call> calls;
    // Takes `prefs` in its overrides, so it must be declared after it. The secrets stay in memory
    // and the preferences in the temporary directory, which keeps the user's own settings out of
    // the test.
    ProviderContainer scope{{
        preferenceStoreProvider.overrideWithValue(prefs),
        secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
        chatSchemeRolesProvider.overrideWithValue(ChatSchemeRolesFor(flatRoles)),
        authProvider.overrideWith([](Ref& ref) { return std::make_shared<ShellScriptedAuth>(ref, ref.read(apiClientProvider)); }),
        fontScaleProvider.overrideWith(
            [](Ref& ref) { return std::make_shared<ScriptedFontScale>(ref.read(preferenceStoreProvider)); }),
    }};
    std::unique_ptr<TolvekApp> root; // made once the channels answer
};

TEST_F(TolvekAppTest, ThemeSwitchesRepaintCrossfadeAndTellTheTitleBarOnlyOfChanges)
{
    root->resize(400, 300);
    root->show();
    EXPECT_EQ(pixel(), 0xFFFAFAF8u) << "light background";
    // This label belongs to no window and sets no font, so its family can only come from the
    // application-wide font.
    QLabel plain(QStringLiteral("no style of its own"));
    EXPECT_EQ(plain.font().families(), AppTextStyles::fontFamilies()) << "unstyled text is in the theme's family";

    runTask(scope.read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    ASSERT_TRUE(root->crossfade());
    auto* fade = root->crossfade()->findChild<QPropertyAnimation*>();
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->duration(), 200);
    // The fading overlay is a child of the root and would be part of the grab. It is hidden so
    // that the pixel shows the new background and not a blend.
    root->crossfade()->hide();
    EXPECT_EQ(pixel(), 0xFF1F1D1Au) << "dark background";
    // Setting the mode it already has, and changing the chat scheme next, must not reach the title
    // bar. The list at the end would grow if either did.
    runTask(scope.read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    runTask(scope.read(chatColorSchemeProvider.notifier)->setPreset("azure"));
    EXPECT_EQ(root->theme().palette().chatCanvas(), QColor(0x20, 0x30, 0x40)) << "the scheme's dark canvas";
    // The overlay may or may not be there after a scheme change, hence the check before hiding it.
    if (root->crossfade()) root->crossfade()->hide();
    EXPECT_EQ(pixel(), 0xFF1F1D1Au) << "a scheme leaves the window's own colours";
    runTask(scope.read(themeModeProvider.notifier)->setMode(ThemeMode::system));
    settle();

    // The trace is false at start, true for dark, nothing for the repeated dark or the scheme,
    // then false when the system mode resolves to the fixture's light.
    QList<bool> dark;
    for (const QVariantMap& a : argsOf("setDarkTitleBar")) dark.append(a.value("dark").toBool());
    EXPECT_EQ(dark, (QList<bool>{false, true, false})) << "one call per change of brightness";
}

TEST(TolvekAppTextScale, TheUsersScaleAppliesFirstThenTheDesktopDensity)
{
    struct Case {
        double user;
        double ratio;
        double expected;
    };
    // The density factor is 0.95 below a pixel ratio of 1.25 and 0.875 from there on, so 1.24 and
    // 1.25 sit on either side of the step. A user scale of 1.2 at 1.24 gives 1.14. A ratio that is
    // not a number gets 0.875, like the dense side.
    for (const Case& c : {Case{1.0, 1.0, 0.95}, Case{1.1, 1.0, 1.1 * 0.95}, Case{1.0, 1.25, 0.875},
                          Case{1.2, 1.24, 1.2 * 0.95}, Case{0.85, std::nan(""), 0.85 * 0.875}})
        EXPECT_DOUBLE_EQ(TolvekApp::textScaleFor(c.user, c.ratio), c.expected) << c.user << " at " << c.ratio;
}

TEST_F(TolvekAppTest, TheFontScaleReachesTextStylesAndTheComponentSettingsAndBack)
{
    // Read from the window itself, so the expected sizes hold on whatever screen the test runs.
    const double density = desktopDensityFactor(root->devicePixelRatioF());
    root->show();
    // Widgets made here with the root as parent are owned by it and go when the fixture resets the
    // root.
    auto* before = new QLabel(QStringLiteral("before"), root.get());
    before->setFont(AppTextStyles::bodyMedium().font());
    auto* button = new QPushButton(QStringLiteral("Send"), root.get());
    const auto buttonPx = [&] {
        button->setStyleSheet(QString()); // re-polished under the application's current style sheet
        button->ensurePolished();
        return button->font().pixelSize();
    };
    // With a density of 0.95, for example, 15 becomes 14.25 and rounds to 14, and 17 becomes 16.15
    // and rounds to 16.
    EXPECT_EQ(before->font().pixelSize(), std::lround(15 * density));
    EXPECT_EQ(buttonPx(), std::lround(17 * density));

    std::static_pointer_cast<ScriptedFontScale>(scope.read(fontScaleProvider.notifier))->set(1.1);
    settle();
    auto* after = new QLabel(QStringLiteral("after"), root.get());
    after->setFont(AppTextStyles::bodyMedium().font());
    EXPECT_EQ(after->font().pixelSize(), std::lround(15 * 1.1 * density)) << "a page built after the change";
    // This label got its font before the change and nobody sets it again, so the app itself has to
    // rescale the fonts of existing widgets. At density 0.95 that is 15.675, rounded to 16.
    EXPECT_EQ(before->font().pixelSize(), std::lround(15 * 1.1 * density)) << "a page already shown";
    EXPECT_EQ(buttonPx(), std::lround(17 * 1.1 * density));
    // The one call is the one from the start.
    EXPECT_TRUE(argsOf("setDarkTitleBar").size() == 1) << "a text change is no theme switch";
    EXPECT_FALSE(root->crossfade());

    std::static_pointer_cast<ScriptedFontScale>(scope.read(fontScaleProvider.notifier))->set(1.0);
    settle();
    // The size must be worked out from the original one. At density 0.95, dividing the rounded 16
    // by 1.1 would give about 14.5 and round to 15 instead of 14.
    EXPECT_EQ(before->font().pixelSize(), std::lround(15 * density)) << "back without drifting";
    EXPECT_EQ(after->font().pixelSize(), std::lround(15 * density));
    EXPECT_EQ(buttonPx(), std::lround(17 * density));
}

// A message is acknowledged once its row is written; the exit steps close the database, so the
// next start finds the row in the file itself (the write-ahead log folded in and gone).
TEST(TolvekAppExit, AMessageAcknowledgedJustBeforeQuittingIsInTheFileAfterRestart)
{
    testsupport::TempDir home;
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    // The user's database directory is looked up under this variable, so it must point to the
    // temporary directory before anything opens the database, and stay so until the reopened one
    // is closed.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    ChannelLink link;
    setRunnerMessenger(&link.app());
    for (const QString& channel : {NativeChannelNames::window, NativeChannelNames::tray})
        MethodChannel(&link.runner(), channel).setMethodCallHandler([](MethodCall) { return shellReplyNull(); });
    {
        // The inner block ends the whole first run, root and scope included, before the file is
        // opened again.
        ProviderContainer scope{{
            preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(home.file("prefs.ini"))),
            secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
            chatSchemeRolesProvider.overrideWithValue(ChatSchemeRolesFor(flatRoles)),
            appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("u1")),
        }};
        // The subscription is held for the whole block, so the provider has a listener while the
        // database is in use.
        auto keepDb = scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
        std::shared_ptr<AppDatabase> db;
        ASSERT_TRUE(spinUntil([&] {
            const auto value = scope.read(appDatabaseProvider);
            // A value that is loading may still carry an earlier result, so it counts as not open
            // yet. Only a finished opening ends the wait.
            if (const auto* open = value.isLoading() ? nullptr : value.valueOrNull()) db = *open;
            return db != nullptr;
        }));
        auto root = std::make_unique<TolvekApp>(scope, RoutePages(), [] { return Brightness::light; });
        // runTask returns when the insert has completed, which is the moment a message counts as
        // acknowledged.
        runTask(db->execute(QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, emitted_at, mode, body_json)"
                                           " VALUES ('m-last', 'c1', 'peer', 1714557600123, 'normal', '{}')")));
        const QString file = runTask(AppDatabase::directoryForUser(QStringLiteral("u1"))) + "/" + AppDatabase::fileName;
        // This is a precondition: if the log were already gone, its absence after the exit would
        // prove nothing.
        ASSERT_TRUE(QFileInfo::exists(file + "-wal")) << "the row is still in the write-ahead log";

        // The test still holds `db`, so the log can only disappear if the exit closes the database
        // explicitly. Dropping the app's references would not be enough.
        runTask(root->onExitRequested());
        EXPECT_FALSE(QFileInfo::exists(file + "-wal")) << "closed: the log is folded into the file";
        // Lets the runner's replies arrive while the root and its link are still there to receive
        // them.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        root.reset();
    }
    // A separate connection that finds the file by the same user id, as the next start would. It
    // shares no memory with the first run.
    std::unique_ptr<AppDatabase> restarted = AppDatabase::forUser(QStringLiteral("u1"));
    const std::vector<SqlRow> rows = runTask(restarted->select(QStringLiteral("SELECT id FROM messages")));
    ASSERT_EQ(rows.size(), 1u);
    // Closed before the variable is put back and the temporary directory is removed.
    runTask(restarted->close());
    setRunnerMessenger(nullptr);
    qputenv("XDG_DATA_HOME", previousHome);
}

TEST_F(TolvekAppTest, TheTrayGetsEachNewTotalOnceAndAgainOnEveryResume)
{
    settle();
    // Building the root has already pushed the total of 0 and stored both the total and the
    // foreground flag, so later counts start from 1.
    EXPECT_EQ(argsOf("setUnreadCount").size(), 1);
    EXPECT_EQ(argsOf("setUnreadCount").first().value("count").toInt(), 0);
    EXPECT_EQ(prefs->getInt("push.badgeTotal"), 0);
    EXPECT_EQ(prefs->getBool("push.isForeground"), true);

    root->lifecycleChanged(false);
    settle();
    EXPECT_EQ(prefs->getBool("push.isForeground"), false);
    EXPECT_EQ(argsOf("setUnreadCount").size(), 1) << "leaving only writes the flag";

    // Two resumes with no leave between them: each pushes again although the total is still 0, so
    // 1 becomes 3. The check for an unchanged total must not apply to resumes.
    root->lifecycleChanged(true);
    root->lifecycleChanged(true);
    settle();
    EXPECT_EQ(argsOf("setUnreadCount").size(), 3) << "each resume pushes the unchanged total";
    EXPECT_EQ(prefs->getBool("push.isForeground"), true);
}

TEST_F(TolvekAppTest, TheTrayNamesTheScreenshotShortcutAndHearsOfEveryHotkeyChange)
{
    settle();
    ASSERT_FALSE(argsOf("configure").isEmpty());
    // The tray call carries the shortcut twice, as text for the label and as numbers for
    // registering the key, and both must describe the same keys.
    const QVariantMap first = argsOf("configure").last();
    EXPECT_EQ(first.value("screenshot").toString(), "Screenshot");
    EXPECT_EQ(first.value("screenshotShortcut").toString(), "Alt+Shift+S");
    EXPECT_EQ(first.value("screenshotHotkeyKey").toInt(), 83);
    EXPECT_EQ(first.value("screenshotHotkeyModifiers").toInt(), 5);

    const qsizetype before = argsOf("configure").size();
    // The modifiers come first and the key second. Going by the texts expected in this test, 1 is
    // Alt, 2 is Ctrl and 4 is Shift, so 6 is Ctrl+Shift and the earlier 5 is Alt+Shift.
    scope.read(snapHotkeyProvider.notifier)->set(6, 65);
    settle();
    // Exactly one more call: a hotkey change must configure the tray again, but not repeatedly.
    ASSERT_EQ(argsOf("configure").size(), before + 1);
    const QVariantMap changed = argsOf("configure").last();
    EXPECT_EQ(changed.value("screenshotShortcut").toString(), "Ctrl+Shift+A");
    EXPECT_EQ(changed.value("screenshotHotkeyKey").toInt(), 65);
    EXPECT_EQ(changed.value("screenshotHotkeyModifiers").toInt(), 6);

    // In the current language.
    runTask(scope.read(localeProvider.notifier)->setLocale(LocalePref::es));
    // The locale change configures the tray as well, so the assertions below read the last call
    // and do not count.
    scope.read(snapHotkeyProvider.notifier)->set(1, 123);
    settle();
    EXPECT_EQ(argsOf("configure").last().value("screenshot").toString(), "Captura de pantalla");
    EXPECT_EQ(argsOf("configure").last().value("screenshotShortcut").toString(), "Alt+F12");
    // Going back through the notifier also restores Qt's own texts and default locale, which the
    // fixture's destructor does not set itself.
    runTask(scope.read(localeProvider.notifier)->setLocale(LocalePref::en));
}

TEST_F(TolvekAppTest, ALocaleChangeReTextsShownWidgetsQtsOwnTextsIncluded)
{
    root->show();
    // Both widgets exist before the language changes. They must be updated in place, since nothing
    // builds them anew.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, root.get());
    auto* error = new RouteErrorPage(*scope.read(appRouterProvider), root.get());
    runTask(scope.read(localeProvider.notifier)->setLocale(LocalePref::es));
    settle();
    // The text comes from Qt's translations, not from the app's. Qt may put a mnemonic mark in it,
    // which is removed before the comparison.
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove('&'), "Cancelar");
    EXPECT_EQ(error->findChild<QLabel*>("routeErrorTitle")->text(), "Página no encontrada");
    EXPECT_EQ(QLocale().name(), "es_ES");
    // By now appL10n() answers in Spanish, so this shows that the tray was configured after the
    // switch and not before it.
    EXPECT_EQ(argsOf("configure").last().value("quit").toString(), appL10n().trayQuit());

    runTask(scope.read(localeProvider.notifier)->setLocale(LocalePref::en));
    settle();
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove('&'), "Cancel");
    EXPECT_EQ(error->findChild<QLabel*>("routeErrorTitle")->text(), "Page not found");
}

} // namespace

namespace {

TEST_F(TolvekAppTest, PushTapsOpenTheirTabThroughTheRouterMomentsAfterAReload)
{
    int reloads = 0;
    // The child scope adds the binding under test, counts reloads in place of the real feed, and
    // shares the root's own router. Without the shared router the taps would move a router that
    // the root does not show.
    ProviderContainer tapScope(scope, {pushTapRouteBinding(),
                                       momentsFeedReloaderProvider.overrideWithValue(Reloader([&] { ++reloads; })),
                                       appRouterProvider.overrideWithValue(scope.read(appRouterProvider))});
    const PushTapRoute route = tapScope.read(pushTapRouteProvider);
    // The route is a callable held by value. An empty one would mean that the binding was not
    // installed.
    ASSERT_TRUE(route);
    // The second argument asks for a reload. It runs even though the redirect then keeps the
    // signed-out user away from the tab.
    runTask(route("/moments", true));
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(root->router().path(), "/welcome") << "signed out, the sign-in redirect holds";

    std::static_pointer_cast<ShellScriptedAuth>(scope.read(authProvider.notifier))->signIn("u1");
    runTask(route("/moments", true));
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(root->router().path(), "/moments");
    // Without the reload flag only the path changes and the counter stays at 2.
    runTask(route("/contacts", false));
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(root->router().path(), "/contacts");
}

// A harness of this user on loopback, attached with a tool surface: quitting takes the relay's
// block out of its profile again, so the owner's file is as it was.
TEST(TolvekAppExit, QuittingGivesTheHarnessProfileBack)
{
    testsupport::TempDir home;
    testsupport::TempDir harnessHome;
    ASSERT_TRUE(QDir().mkpath(harnessHome.file("profiles/web")));
    const QString patch = harnessHome.file("profiles/web/varivu.patch.yml");
    {
        QFile f(patch);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The owner's own entry, compared in full at the end. Whatever the app adds has to be
        // removed without touching this text.
        f.write("- remove:\n    - id: mine\n");
    }
    // Every request gets this same reply. It names the temporary directory as the harness's home,
    // which leads the instance to the profile file created above.
    const QByteArray described = QByteArray::fromStdString(
        Json{{"result", {{"ok", true}, {"value", {{"version", "1.0"}, {"home", harnessHome.path().toStdString()}}}}}}.dump());
    HttpServer harness([described](HttpRequest) -> Task<HttpResponse> { co_return HttpResponse::json(200, described); });
    ASSERT_TRUE(harness.listen());
    HostToolSurface surface;
    surface.endpoint = QUrl("http://127.0.0.1:9/mcp");
    surface.token = "turn";
    const std::shared_ptr<DshInstance> instance = runTask(DshInstances::ensure(QUrl(harness.origin()), surface));
    // The surface has to be mounted before the exit. If it were not, the unchanged file at the end
    // would say nothing about the clean-up.
    ASSERT_TRUE(instance && instance->mounted());

    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    ChannelLink link;
    setRunnerMessenger(&link.app());
    for (const QString& channel : {NativeChannelNames::window, NativeChannelNames::tray})
        MethodChannel(&link.runner(), channel).setMethodCallHandler([](MethodCall) { return shellReplyNull(); });
    // Weak, so that the test does not keep the database alive itself. The wait at the end can then
    // see it go.
    std::weak_ptr<AppDatabase> db;
    {
        ProviderContainer scope{{
            preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(home.file("prefs.ini"))),
            secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
            chatSchemeRolesProvider.overrideWithValue(ChatSchemeRolesFor(flatRoles)),
            appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("u1")),
        }};
        auto root = std::make_unique<TolvekApp>(scope, RoutePages(), [] { return Brightness::light; });
        // The user's database opens first, so that the exit closes it rather than an opening.
        ASSERT_TRUE(testsupport::spinUntil([&] { return scope.read(appDatabaseProvider).hasValue(); }));
        db = testsupport::openDatabaseOf(scope);
        runTask(root->onExitRequested());
        QFile f(patch);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "- remove:\n    - id: mine\n");
        // The test still holds the instance, so being disposed is the work of the exit steps and
        // not of a last reference going away.
        EXPECT_EQ(DshInstances::current(), nullptr);
        EXPECT_TRUE(instance->disposed());
        // The tray's label calls are answered before the app goes, as at a real exit.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        root.reset();
    }
    // The database must be closed before the variable is restored and the temporary directories
    // are deleted.
    testsupport::awaitClosed({db});
    setRunnerMessenger(nullptr);
    qputenv("XDG_DATA_HOME", previousHome);
}

} // namespace

// The runner reports its mini-app windows to the root, which keeps the running hosts; signing
// out closes them all with one call, and the same user finds the same entries again.
TEST_F(TolvekAppTest, MiniAppWindowsFollowTheRunnersReportAndCloseAtSignOut)
{
    // The same notifier the app reads, cast to the scripted type so that the test can switch users
    // without a service.
    auto auth = std::static_pointer_cast<ShellScriptedAuth>(scope.read(authProvider.notifier));
    auth->signIn("u1");
    settle();
    std::shared_ptr<ZandelEntriesController> entries = scope.read(zandelEntriesControllerProvider.notifier);
    entries->recordOpened("https://a.apps.halvorn.app/", "A", "", "");
    entries->recordOpened("https://b.apps.halvorn.app/", "B", "", "");
    // The runner's end of the channel: a call made here arrives at the app's handler, the reverse
    // of the calls the fixture records.
    MethodChannel runnerSide(&link.runner(), NativeChannelNames::zandel);
    // The report is built outside the coroutine: GCC 12 cannot keep a braced list inside one.
    const QVariantMap report{{"hosts", QVariantList{"a.apps.halvorn.app", "b.apps.halvorn.app"}}, {"focused", "b.apps.halvorn.app"}};
    // The channel and the report are passed by value and so live in the coroutine's frame. The
    // call is still waiting for its answer when this statement ends, and settle() delivers it.
    fireAndForget("test.report", [](MethodChannel ch, QVariantMap r) -> Task<void> {
        co_await ch.invokeMethod("onWindows", r);
    }(runnerSide, report));
    settle();
    // Both reported hosts are kept as warm, while only the focused one is active.
    EXPECT_EQ(entries->state().warmHosts, (QSet<QString>{"a.apps.halvorn.app", "b.apps.halvorn.app"}));
    EXPECT_EQ(entries->state().activeHosts, QSet<QString>{"b.apps.halvorn.app"});

    auth->signOut();
    settle();
    EXPECT_EQ(argsOf("closeAll").size(), 1) << "one call closes both windows";
    EXPECT_TRUE(entries->state().recent.isEmpty()) << "the tab shows nothing signed out";
    auth->signIn("u1");
    settle();
    // Signing out emptied the visible state but not the user's stored entries, which come back
    // with the same id.
    EXPECT_EQ(entries->state().recent.size(), 2) << "the same user finds the same entries";
    // Still the one call from signing out: signing in again must not close windows.
    EXPECT_EQ(argsOf("closeAll").size(), 1);
}
