// The runner's mini-app windows as the application drives them: what "open", "close" and
// "closeAll" carry to a stand-in runner on the in-process channel bus, the windows report
// turned into running and focused hosts, and a page identity that arrives after the user
// changed.
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/services/zandel/zandel_identity_fetch.h"
#include "app/core/services/zandel/zandel_window_service.h"
#include "app/l10n/app_locale.h"
#include "app/core/text/zandel_link.h"
#include "tests/support/fake_service/tls_test_server.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

struct RunnerCall {
    QString method;
    QVariant args;
};

// The runner's end of the zandel channel: records every call and answers as told.
class StandInRunner {
public:
    // The three answers lead openOrFocus to different results: served and platformError both give
    // true, and only notImplemented gives false.
    enum class Answer { served, notImplemented, platformError };
    StandInRunner()
    {
        // The messenger is process-wide, so the application's end of the link is installed here
        // and calls made by the service reach the handler on the other end. The handler captures
        // this, so the object must stay where it was built.
        setRunnerMessenger(&link.app());
        MethodChannel(&link.runner(), NativeChannelNames::zandel).setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            // The call is recorded before the answer is chosen, so refused calls count in the list
            // too.
            calls.append({call.method, call.arguments});
            if (answer == Answer::notImplemented) co_return MethodResult::notImplemented();
            if (answer == Answer::platformError) co_return MethodResult::error("WINDOW", "no window");
            co_return MethodResult::success();
        });
    }
    // The link is a member and dies right after this body, so the global pointer to it has to be
    // cleared first.
    ~StandInRunner() { setRunnerMessenger(nullptr); }
    // The tests don't await closeByHost and closeAll, so their calls need the event loop to run
    // before they can be checked. The number of rounds is fixed, which lets the wait end even when
    // nothing arrives.
    void settle()
    {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    QVariantMap lastOpen() const
    {
        // Calls pile up over the cases of a test, so the search runs from the newest back. With no
        // open recorded the map is empty and each lookup gives a default value.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->method == u"open") return it->args.toMap();
        return {};
    }

    ChannelLink link;
    QList<RunnerCall> calls;
    Answer answer = Answer::served;
};

class ZandelWindowServiceTest : public ::testing::Test {
protected:
    // The locale is process-wide and the first test switches it to Chinese. Restoring it in the
    // destructor keeps the English labels expected by other tests, even after a failed assertion.
    ~ZandelWindowServiceTest() override { setActiveAppLocale(AppLocale{"en", {}, {}}); }
    ZandelWindowService service(std::optional<QString> token, QString mark = QString::fromLatin1(kZandelMarkResource))
    {
        // The token is copied into the closure because the service asks for it after this function
        // has returned.
        return ZandelWindowService([token]() -> Task<std::optional<QString>> { co_return token; }, mark);
    }
    StandInRunner runner;
};

TEST_F(ZandelWindowServiceTest, OpenCarriesTheHostLabelsTokenAndMarkOfThatMoment)
{
    struct Case {
        const char* what;
        std::optional<QString> token;
        QString mark;
        bool hasToken;
        bool hasMark;
    };
    // An empty token is treated like a missing one, and an unreadable mark doesn't stop the window
    // from opening. In both situations the key is left out of the arguments, not sent with an
    // empty value.
    const Case cases[] = {
        {"token and mark", QStringLiteral("tok-1"), QString::fromLatin1(kZandelMarkResource), true, true},
        {"no stored token", std::nullopt, QString::fromLatin1(kZandelMarkResource), false, true},
        {"an empty token", QString(), QString::fromLatin1(kZandelMarkResource), false, true},
        {"a mark that cannot be read", QStringLiteral("tok-1"), QStringLiteral(":/zandel/missing.png"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZandelWindowService windows = service(c.token, c.mark);
        // The address has mixed case on purpose: host must arrive lowercased as the key, while url
        // must arrive exactly as given, query included.
        EXPECT_TRUE(runTask(windows.openOrFocus(true, true, QStringLiteral("Board"), "https://Board.Apps.Halvorn.App/x?lang=en")));
        const QVariantMap open = runner.lastOpen();
        EXPECT_EQ(open.value("host").toString(), "board.apps.halvorn.app");
        EXPECT_EQ(open.value("url").toString(), "https://Board.Apps.Halvorn.App/x?lang=en");
        EXPECT_EQ(open.value("title").toString(), "Board");
        EXPECT_TRUE(open.value("dark").toBool());
        EXPECT_TRUE(open.value("canDiscuss").toBool());
        EXPECT_EQ(open.value("reloadLabel").toString(), "Force refresh");
        EXPECT_EQ(open.value("discussLabel").toString(), "Discuss with Agent");
        const QVariantMap mic = open.value("micLabels").toMap();
        // The {name} placeholder reaches the runner unfilled, whereas the body below already
        // starts with the host and a blank line.
        EXPECT_EQ(mic.value("title").toString(), QString::fromUtf8("“{name}” wants to use your microphone"));
        EXPECT_TRUE(mic.value("body").toString().startsWith("board.apps.halvorn.app\n\n"));
        EXPECT_EQ(mic.value("deny").toString(), "Don't allow");
        EXPECT_EQ(open.contains("token"), c.hasToken);
        if (c.hasToken) EXPECT_EQ(open.value("token").toString(), "tok-1");
        EXPECT_EQ(open.contains("mark"), c.hasMark);
        // The mark travels as the image's bytes, not as its resource path; a PNG file begins with
        // this signature.
        if (c.hasMark) EXPECT_TRUE(open.value("mark").toByteArray().startsWith("\x89PNG"));
    }

    setActiveAppLocale(AppLocale{"zh", "Hant", {}});
    ZandelWindowService windows = service(std::nullopt);
    runTask(windows.openOrFocus(false, false, std::nullopt, "https://board.apps.halvorn.app/"));
    // The label is only required to differ from the English one, so the translation can be
    // reworded without touching this test.
    EXPECT_NE(runner.lastOpen().value("reloadLabel").toString(), "Force refresh") << "the next call speaks the new language";
    EXPECT_FALSE(runner.lastOpen().value("canDiscuss").toBool());
    // A missing title is sent as empty text.
    EXPECT_EQ(runner.lastOpen().value("title").toString(), "");
}

TEST_F(ZandelWindowServiceTest, NothingIsSentWithoutAHostAndTheRunnersAnswersNeverFailTheCaller)
{
    ZandelWindowService windows = service(QStringLiteral("t"));
    // None of these has a host to key a window on. The result is still true, which tells the
    // caller not to fall back to the browser.
    for (const QString url : {QString(), QStringLiteral("not a url"), QStringLiteral("mailto:someone")})
        EXPECT_TRUE(runTask(windows.openOrFocus(true, false, std::nullopt, url)));
    windows.closeByHost(QString());
    // Pending events are run first, so a call that was merely queued would show up in the check
    // below.
    runner.settle();
    EXPECT_TRUE(runner.calls.isEmpty());

    runner.answer = StandInRunner::Answer::notImplemented;
    EXPECT_FALSE(runTask(windows.openOrFocus(true, false, std::nullopt, "https://a.apps.halvorn.app/")))
        << "not served: the caller falls back to the browser";
    runner.answer = StandInRunner::Answer::platformError;
    // An error from the runner still counts as served, unlike notImplemented, so the caller
    // doesn't open a browser as well.
    EXPECT_TRUE(runTask(windows.openOrFocus(true, false, std::nullopt, "https://a.apps.halvorn.app/")));
    windows.closeByHost("a.apps.halvorn.app");
    windows.closeAll();
    runner.settle();
    // Two opens, one close and one closeAll; the links without a host and the empty close added
    // nothing. This is an ASSERT because the lines below index into the list.
    ASSERT_EQ(runner.calls.size(), 4);
    EXPECT_EQ(runner.calls[2].method, "close");
    EXPECT_EQ(runner.calls[2].args.toMap().value("host").toString(), "a.apps.halvorn.app");
    EXPECT_EQ(runner.calls[3].method, "closeAll");

    setRunnerMessenger(nullptr);
    EXPECT_FALSE(runTask(windows.openOrFocus(true, false, std::nullopt, "https://a.apps.halvorn.app/"))) << "no runner at all";
    // Closing with no messenger installed must simply return.
    windows.closeAll();
}

// The signed-in user as plain settable state. Both containers below make authUserIdProvider watch
// it, so setting it acts as a change of user.
const StateProvider<QString> windowsTestUserProvider{"windowsTestUser", QStringLiteral("u1")};

class ZandelWindowsReportTest : public ::testing::Test {
protected:
    std::shared_ptr<ZandelEntriesController> entries() { return scope.read(zandelEntriesControllerProvider.notifier); }
    std::shared_ptr<ZandelDesktopWindows> mirror() { return scope.read(zandelDesktopWindowsProvider); }
    // Skips the channel and hands the arguments straight to the function that turns a report into
    // the mirror's state.
    void report(const QVariant& args) { applyZandelWindowsReport(*mirror(), args); }

    // Declared before scope, whose initializer needs a file in it; members are destroyed in
    // reverse, so the container is gone before the directory.
    testsupport::TempDir dir;
    ProviderContainer scope{{preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.file("prefs.ini"))),
                             authUserIdProvider.overrideWith([](Ref& ref) { return ref.watch(windowsTestUserProvider); })}};
};

TEST_F(ZandelWindowsReportTest, ReportsNotifyOnlyOnChangeAndDriveTheRunningAndFocusedHosts)
{
    (void)entries();
    int heard = 0;
    mirror()->addListener([&] { ++heard; });
    struct Step {
        const char* what;
        QVariant args;
        // The running total of notifications, not the number this step causes.
        int heardAfter;
        QSet<QString> warm;
        QSet<QString> active;
    };
    const QVariantList ab{"a.apps.x", 7, "b.apps.x"};
    // Each step builds on the state left by the one before, so their order matters. The total goes
    // 1, 1, 1, 2, 3, 4, 4: a repeat or a reordering is silent, while a moved focus, a lost focus
    // and the loss of all windows each notify once. The last step is silent because the missing
    // list before it had already emptied the state.
    const Step steps[] = {
        {"two windows, a focused; a non-text host dropped", QVariantMap{{"hosts", ab}, {"focused", "a.apps.x"}}, 1, {"a.apps.x", "b.apps.x"}, {"a.apps.x"}},
        {"the same report again", QVariantMap{{"hosts", ab}, {"focused", "a.apps.x"}}, 1, {"a.apps.x", "b.apps.x"}, {"a.apps.x"}},
        {"same hosts in another order", QVariantMap{{"hosts", QVariantList{"b.apps.x", "a.apps.x"}}, {"focused", "a.apps.x"}}, 1, {"a.apps.x", "b.apps.x"}, {"a.apps.x"}},
        {"focus moves", QVariantMap{{"hosts", QVariantList{"b.apps.x", "a.apps.x"}}, {"focused", "b.apps.x"}}, 2, {"a.apps.x", "b.apps.x"}, {"b.apps.x"}},
        {"no focus", QVariantMap{{"hosts", QVariantList{"a.apps.x", "b.apps.x"}}, {"focused", QVariant()}}, 3, {"a.apps.x", "b.apps.x"}, {}},
        {"a missing list is no windows", QVariantMap{}, 4, {}, {}},
        {"an empty report again", QVariantMap{{"hosts", QVariantList{}}}, 4, {}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        report(s.args);
        EXPECT_EQ(heard, s.heardAfter);
        EXPECT_EQ(entries()->state().warmHosts, s.warm);
        EXPECT_EQ(entries()->state().activeHosts, s.active);
    }

    // The registry is always empty: neither eviction tells anyone.
    std::shared_ptr<ZandelRuntimeRegistry> registry = scope.read(zandelRuntimeRegistryProvider);
    registry->evictAll();
    registry->didHaveMemoryPressure();
    EXPECT_EQ(heard, 4);
    EXPECT_TRUE(registry->warmHosts().isEmpty());

    // The mirror outlives the controller, and the last step left warmHosts empty, so c.apps.x
    // could only appear through a subscription that survived dispose.
    entries()->dispose();
    report(QVariantMap{{"hosts", QVariantList{"c.apps.x"}}});
    EXPECT_TRUE(entries()->state().warmHosts.isEmpty()) << "a disposed controller no longer follows the report";
}

TEST_F(ZandelWindowsReportTest, AnIdentityReadForOneUserNeverLandsInTheNextUsersEntries)
{
    testsupport::TlsTestServer tls;
    tls.route("/", testsupport::TlsReply::html("<html><head><title>Board</title></head></html>"));
    // A second container over the same preference store, with a fetcher whose client takes its TLS
    // configuration from the local server. The server is declared first because the override holds
    // a reference to it.
    ProviderContainer tlsScope{
        {preferenceStoreProvider.overrideWithValue(scope.read(preferenceStoreProvider)),
         authUserIdProvider.overrideWith([](Ref& ref) { return ref.watch(windowsTestUserProvider); }),
         zandelIdentityFetcherProvider.overrideWith([&tls](Ref&) {
             return std::make_shared<ZandelIdentityFetcher>(
                 []() -> Task<std::optional<QString>> { co_return std::nullopt; }, [] { return QSet<QString>(); },
                 std::make_shared<HttpClient>(HttpClientOptions{.sslConfiguration = tls.clientSslConfiguration()}));
         })}};
    std::shared_ptr<ZandelEntriesController> list = tlsScope.read(zandelEntriesControllerProvider.notifier);
    const QString url = tls.url("/");
    auto setUser = [&](const char* user) { tlsScope.read(windowsTestUserProvider.notifier)->setState(user); };
    setUser("u1");
    // The entry is recorded before the fetch, so the resolved name has somewhere to land.
    list->recordOpened(url, "", "", "");
    // The returned subscription is held until the test ends, so the fetch keeps a listener while
    // the user changes.
    auto keep = tlsScope.listen(zandelIdentityFetchProvider(url), [](const AsyncValue<ZandelIdentity>&) {});
    // The entry is tested before it is dereferenced, since the lookup can come back empty.
    ASSERT_TRUE(spinUntil([&] { return list->entryForUrl(url) && list->entryForUrl(url)->resolvedName == "Board"; }));
    EXPECT_EQ(tls.requests().size(), 1);

    setUser("u2");
    list->recordOpened(url, "", "", "");
    // The provider is read again on each pass so that a fetch is under way for u2. A second
    // request at the server proves that u1's result wasn't reused.
    ASSERT_TRUE(spinUntil([&] {
        (void)tlsScope.read(zandelIdentityFetchProvider(url));
        return tls.requests().size() >= 2;
    })) << "a new user never reads the last user's cached identity";

    // A name fetched for u1 that completes while u2 is signed in is dropped.
    const QString host = *zandelHostKey(url);
    list->recordResolvedIdentity(host, "u1's late name", "", "u1");
    ASSERT_TRUE(spinUntil([&] { return list->entryForUrl(url)->resolvedName == "Board"; }));
    // The first late name may arrive before u2's own fetch has landed; this one arrives after it.
    // Together they cover both orders.
    list->recordResolvedIdentity(host, "u1's late name", "", "u1");
    EXPECT_EQ(list->entryForUrl(url)->resolvedName, "Board");
    // Reads u2's list back through a fresh store object, so the stored copy is checked as well as
    // the one in memory.
    EXPECT_EQ(SharedPreferencesZandelEntryStore(tlsScope.read(preferenceStoreProvider)).loadRecent("u2").first().resolvedName, "Board");
}

} // namespace
