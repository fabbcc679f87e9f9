// The profile page, ratios in one run:
//  - BM_ProfilePageOpenAgainstBareSheet: opening the page titled "Details" for a friend whose
//    profile is cached (what a click on an avatar's "View details" calls), until its content is
//    painted, against pushing a bare page of the same widgets (avatar, name, id, bio, three
//    buttons) through the same modal sheet; the service is a closed loopback port;
//  - BM_FindDirectConversationAgainstBareGets: the search for the direct conversation with a
//    peer ("Send message" when the conversation list does not hold it), the repository's walk
//    over 2,000 conversations on a loopback server, 20 pages of 100 with the peer on the last,
//    against 20 bare QNetworkAccessManager GETs of the same pages read whole.
// The page's steps end with the events they posted handled and one repaint, on either side.
#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/profile/presentation/open_user_profile.h"
#include "app/features/profile/presentation/user_profile_page.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_counters.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/profile/data/profile_repository.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/open_database.h"
#include "benchmarks/support/widget_steps.h"
#include "platform/http_server/http_server.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"

#include <QApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QVBoxLayout>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

// The conversation pages, newest first: "before=<n>" starts at the n-th conversation.
QByteArray profileBenchPage(int total, int start)
{
    Json list = Json::array();
    // The upper bound is clamped to total, so a short last page ends early and a start at or past
    // total gives an empty list.
    for (int i = start; i < std::min(total, start + ProfileRepository::kPageSize); ++i) {
        // One entry in four is a group: indexes 3, 7, 11 and so on.
        Json entry = {{"id", "conv_" + std::to_string(i)}, {"type", i % 4 == 3 ? "group" : "direct"}, {"title", "Conversation " + std::to_string(i)},
                      {"unread_count", i % 9}, {"last_message", {{"id", "m" + std::to_string(i)}, {"text", "see you at six"}}}};
        // Groups carry no peer, so a search by peer id can match direct entries alone. The number
        // in the peer's id equals the one in the conversation's id, which lets the caller work out
        // the expected answer.
        if (i % 4 != 3) entry["peer"] = {{"id", "usr_" + std::to_string(i)}, {"nickname", "Peer " + std::to_string(i)}};
        list.push_back(std::move(entry));
    }
    // The cursor names the first index of the following page. With 2,000 conversations in pages of
    // 100, start 1800 answers "1900", while start 1900 computes 2000, which is not below total, so
    // the cursor is left empty and the walk has nowhere further to go.
    const int next = start + ProfileRepository::kPageSize;
    Json data = {{"conversations", std::move(list)}, {"next_before", next < total ? std::to_string(next) : std::string()}};
    return QByteArray::fromStdString(Json{{"code", 0}, {"data", std::move(data)}}.dump());
}

// Both sides run in every iteration against the same server and the same prebuilt bodies, so
// building the JSON is in neither figure. The sums are divided by the iteration count at the end.
void BM_FindDirectConversationAgainstBareGets(benchmark::State& state)
{
    benchsupport::keptApp<QApplication>("profile_page_bench");
    // A smoke run keeps three pages, so the search still has to follow the cursor more than once.
    const int total = (qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 3 : 20) * ProfileRepository::kPageSize;
    QHash<int, QByteArray> pages;
    for (int start = 0; start < total; start += ProfileRepository::kPageSize) pages.insert(start, profileBenchPage(total, start));
    // The handler holds pages by reference, so pages is declared before the server and outlives
    // it. A request without "before" converts to 0 and gets the first page. The path is not looked
    // at, and a start that is not a key would get an empty body with status 200.
    HttpServer server([&pages](HttpRequest request) -> Task<HttpResponse> {
        const int start = request.queryItems().queryItemValue(QStringLiteral("before")).toInt();
        co_return HttpResponse::json(200, pages.value(start));
    });
    if (!server.listen()) throw std::runtime_error("no loopback server");

    QTemporaryDir dir;
    auto secure = std::make_shared<MemorySecureStore>();
    // The stored token is the one the bare requests put in their Authorization header.
    benchsupport::wait(secure->write("access_token", "tok"));
    ProviderContainer scope(std::vector<ProviderOverride>{
        preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.filePath("prefs.json"))),
        secureStoreProvider.overrideWithValue(std::static_pointer_cast<SecureStore>(secure)),
        apiClientConfigProvider.overrideWithValue(ApiClientConfig{.apiBaseUrl = server.origin() + QStringLiteral("/api"), .mediaOrigin = server.origin()}),
    });
    const std::shared_ptr<ProfileRepository> repository = scope.read(profileRepositoryProvider);
    // The last direct conversation: of 2,000, index 1998 leaves 2 when divided by 4 and has a
    // peer, whereas 1999 leaves 3 and is a group. Changing the group pattern or the page size can
    // move the target onto a group, and the search would then fail.
    const QString peer = QStringLiteral("usr_%1").arg(total - 2);
    QNetworkAccessManager net;
    double search = 0, bare = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const std::optional<QString> found = benchsupport::wait(repository->findDirectConversationId(peer));
        search += benchsupport::msSince(t0);
        // An empty optional compares unequal to the expected id, so finding nothing throws just as
        // a wrong conversation does. The check comes after the clock is read.
        if (found != QStringLiteral("conv_%1").arg(total - 2)) throw std::runtime_error("the conversation was not found");

        t0 = std::chrono::steady_clock::now();
        qsizetype read = 0;
        for (int start = 0; start < total; start += ProfileRepository::kPageSize) {
            QUrl url(server.origin() + QStringLiteral("/api/conversations"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("limit"), QString::number(ProfileRepository::kPageSize));
            // The first page is asked for without a cursor, which the handler reads as start 0.
            if (start > 0) query.addQueryItem(QStringLiteral("before"), QString::number(start));
            url.setQuery(query);
            QNetworkRequest request(url);
            request.setRawHeader("Authorization", "Bearer tok");
            QNetworkReply* reply = net.get(request);
            // One request finishes before the next is sent, although the starts are known here in
            // advance. Overlapping them would no longer compare with a walk that learns each
            // cursor from the previous answer.
            benchsupport::spinUntil([&] { return reply->isFinished(); });
            read += reply->readAll().size();
            reply->deleteLater();
        }
        bare += benchsupport::msSince(t0);
        // Guards the baseline against failed or cut replies, which would look fast: 2,000
        // conversations must bring at least 100,000 bytes. Only the size is checked, not the
        // status.
        if (read < total * 50) throw std::runtime_error("the bare pages are short");
    }
    const double iterations = double(state.iterations());
    benchsupport::setAgainstBare(state, {"search_ms", search / iterations}, {"bare_ms", bare / iterations}, "ratio");
}
BENCHMARK(BM_FindDirectConversationAgainstBareGets)->Iterations(3)->Unit(benchmark::kMillisecond);

// What the page shows of a friend, as plain widgets.
QWidget* bareProfilePage(ProviderContainer& scope, const UserProfile& p)
{
    // Created without a parent, so the caller has to hand it on. The layout makes the widgets
    // added below children of the page, and they go with it.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    UnifiedAvatarOptions avatar;
    avatar.name = p.name;
    avatar.size = 72;
    column->addWidget(new UnifiedAvatar(scope, avatar));
    column->addWidget(new QLabel(p.name));
    column->addWidget(new QLabel(QStringLiteral("ID: ") + p.id));
    column->addWidget(new QLabel(p.bio));
    for (const char* action : {"Send message", "Remark", "Share contact"}) column->addWidget(new QPushButton(QString::fromLatin1(action)));
    column->addStretch(1);
    return page;
}

// The real page and the bare one take turns in one window and one scope. Each turn closes its
// sheet and lets the window settle off the clock, so neither pays for the other's leftovers.
void BM_ProfilePageOpenAgainstBareSheet(benchmark::State& state)
{
    benchsupport::keptApp<QApplication>("profile_page_bench");
    QTemporaryDir dir;
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    // Set before the scope is built, so that data locations looked up during the run fall inside
    // the temporary directory. That directory is declared first and therefore removed after the
    // scope.
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    auto secure = std::make_shared<MemorySecureStore>();
    // With no service to answer, the profile content has to come from the cache filled below.
    const QString closed = QStringLiteral("http://127.0.0.1:9");
    // Held by pointer because the scope must be ended at a chosen moment, before the function
    // returns.
    auto scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.filePath("prefs.json"))),
        secureStoreProvider.overrideWithValue(std::static_pointer_cast<SecureStore>(secure)),
        apiClientConfigProvider.overrideWithValue(ApiClientConfig{.apiBaseUrl = closed + QStringLiteral("/v1"), .mediaOrigin = closed}),
        authUserIdProvider.overrideWithValue(QStringLiteral("usr_me")),
        appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("usr_me")),
    });
    const UserProfile friendProfile{.id = QStringLiteral("usr_ben"), .name = QStringLiteral("Ben Okafor"),
                                    .bio = QStringLiteral("Maps, trains and the long way round.")};
    const auto cacheProfile = [&] { scope->read(userCacheProvider)->putProfile(friendProfile.id, friendProfile); };
    cacheProfile();
    auto window = std::make_unique<QWidget>();
    window->resize(1100, 760);
    window->show();
    benchsupport::paintSettled(*window);

    double page = 0, bare = 0;
    for (auto _ : state) {
        cacheProfile(); // fresh for the whole run
        auto t0 = std::chrono::steady_clock::now();
        // The task is not awaited; the loop below drives it by running events until the page has
        // left its loading state.
        fireAndForget("bench.profile", openUserProfile(*scope, window.get(), friendProfile.id, ProfileOpening::modal));
        UserProfilePage* shown = nullptr;
        benchsupport::spinUntil([&] {
            // Cleared on each poll, since a page seen earlier may have been destroyed while events
            // ran. The visibility test passes over a closed page that is still a child of the
            // window.
            shown = nullptr;
            for (UserProfilePage* p : window->findChildren<UserProfilePage*>())
                if (p->isVisible()) shown = p;
            return shown && shown->shown() != UserProfilePage::Shown::loading;
        });
        // The wait also ends on states other than content, so this keeps an error page from being
        // timed as a successful opening.
        if (!shown || shown->shown() != UserProfilePage::Shown::content) throw std::runtime_error("the page shows no content");
        benchsupport::paintSettled(*window);
        page += benchsupport::msSince(t0);
        ModalRoute::topOf(window.get())->close();
        // The next push must start from a window with no sheet on it, or topOf could return the
        // old route.
        benchsupport::spinUntil([&] { return ModalRoute::topOf(window.get()) == nullptr; }, 10'000);
        benchsupport::paintSettled(*window);

        t0 = std::chrono::steady_clock::now();
        // Building the widgets is timed, as the real page's construction is on its side.
        QWidget* plain = bareProfilePage(*scope, friendProfile);
        plain->setObjectName(QStringLiteral("bare-profile"));
        // The wrapper coroutine drops the QVariant result. The task is a by-value parameter and so
        // lives in the coroutine's frame; the lambda captures nothing, so it does not matter that
        // the closure itself is gone once the call returns.
        fireAndForget("bench.bare_profile", [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(
                                                pushAsModal(window.get(), plain, {.title = QStringLiteral("Details")})));
        benchsupport::spinUntil([&] {
            const QWidget* shownBare = window->findChild<QWidget*>(QStringLiteral("bare-profile"));
            return shownBare && shownBare->isVisible();
        });
        benchsupport::paintSettled(*window);
        bare += benchsupport::msSince(t0);
        ModalRoute::topOf(window.get())->close();
        benchsupport::spinUntil([&] { return ModalRoute::topOf(window.get()) == nullptr; }, 10'000);
        // Deleting null does nothing when the page is already gone. A leftover would share its
        // object name with the next iteration's page, and findChild could keep returning the
        // hidden old one.
        delete window->findChild<QWidget*>(QStringLiteral("bare-profile")); // if the sheet keeps it
        benchsupport::paintSettled(*window);
    }
    const double iterations = double(state.iterations());
    benchsupport::setAgainstBare(state, {"open_ms", page / iterations}, {"bare_ms", bare / iterations}, "ratio");

    // The page's reads open the user's database; the opening and then the close the scope's end
    // starts have to finish here, or their worker and answers outlive the run.
    window.reset();
    QApplication::processEvents();
    // The window went first because its widgets were built with a reference to this scope. The
    // scope is reset inside the callback, and the call is given 5 seconds for the close.
    benchsupport::endScopeAndAwaitClose(*scope, [&] { scope.reset(); }, 5'000);
    QApplication::processEvents();
    qputenv("XDG_DATA_HOME", previousHome);
}
BENCHMARK(BM_ProfilePageOpenAgainstBareSheet)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
