// The profile page's search for the direct conversation with a peer ("Send message" when the
// conversation list does not hold it): the repository's walk over 2,000 conversations on a
// loopback server, 20 pages of 100 with the peer on the last, against 20 bare
// QNetworkAccessManager GETs of the same pages read whole, ratio in one run.
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/profile/data/profile_repository.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/http_server/http_server.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

namespace {

using ProfileBenchClock = std::chrono::steady_clock;

double profileMsSince(ProfileBenchClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(ProfileBenchClock::now() - t0).count();
}

// The conversation pages, newest first: "before=<n>" starts at the n-th conversation.
QByteArray profileBenchPage(int total, int start)
{
    Json list = Json::array();
    for (int i = start; i < std::min(total, start + ProfileRepository::kPageSize); ++i) {
        Json entry = {{"id", "conv_" + std::to_string(i)}, {"type", i % 4 == 3 ? "group" : "direct"}, {"title", "Conversation " + std::to_string(i)},
                      {"unread_count", i % 9}, {"last_message", {{"id", "m" + std::to_string(i)}, {"text", "see you at six"}}}};
        if (i % 4 != 3) entry["peer"] = {{"id", "usr_" + std::to_string(i)}, {"nickname", "Peer " + std::to_string(i)}};
        list.push_back(std::move(entry));
    }
    const int next = start + ProfileRepository::kPageSize;
    Json data = {{"conversations", std::move(list)}, {"next_before", next < total ? std::to_string(next) : std::string()}};
    return QByteArray::fromStdString(Json{{"code", 0}, {"data", std::move(data)}}.dump());
}

void BM_FindDirectConversationAgainstBareGets(benchmark::State& state)
{
    benchsupport::ensureApp();
    const int total = (qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 3 : 20) * ProfileRepository::kPageSize;
    QHash<int, QByteArray> pages;
    for (int start = 0; start < total; start += ProfileRepository::kPageSize) pages.insert(start, profileBenchPage(total, start));
    HttpServer server([&pages](HttpRequest request) -> Task<HttpResponse> {
        const int start = request.queryItems().queryItemValue(QStringLiteral("before")).toInt();
        co_return HttpResponse::json(200, pages.value(start));
    });
    if (!server.listen()) throw std::runtime_error("no loopback server");

    QTemporaryDir dir;
    auto secure = std::make_shared<MemorySecureStore>();
    benchsupport::wait(secure->write("access_token", "tok"));
    ProviderContainer scope(std::vector<ProviderOverride>{
        preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.filePath("prefs.json"))),
        secureStoreProvider.overrideWithValue(std::static_pointer_cast<SecureStore>(secure)),
        apiClientConfigProvider.overrideWithValue(ApiClientConfig{.apiBaseUrl = server.origin() + QStringLiteral("/api"), .mediaOrigin = server.origin()}),
    });
    const std::shared_ptr<ProfileRepository> repository = scope.read(profileRepositoryProvider);
    const QString peer = QStringLiteral("usr_%1").arg(total - 2);
    QNetworkAccessManager net;
    double search = 0, bare = 0;
    for (auto _ : state) {
        auto t0 = ProfileBenchClock::now();
        const std::optional<QString> found = benchsupport::wait(repository->findDirectConversationId(peer));
        search += profileMsSince(t0);
        if (found != QStringLiteral("conv_%1").arg(total - 2)) throw std::runtime_error("the conversation was not found");

        t0 = ProfileBenchClock::now();
        qsizetype read = 0;
        for (int start = 0; start < total; start += ProfileRepository::kPageSize) {
            QUrl url(server.origin() + QStringLiteral("/api/conversations"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("limit"), QString::number(ProfileRepository::kPageSize));
            if (start > 0) query.addQueryItem(QStringLiteral("before"), QString::number(start));
            url.setQuery(query);
            QNetworkRequest request(url);
            request.setRawHeader("Authorization", "Bearer tok");
            QNetworkReply* reply = net.get(request);
            benchsupport::spinUntil([&] { return reply->isFinished(); });
            read += reply->readAll().size();
            reply->deleteLater();
        }
        bare += profileMsSince(t0);
        if (read < total * 50) throw std::runtime_error("the bare pages are short");
    }
    const double iterations = double(state.iterations());
    state.counters["search_ms"] = search / iterations;
    state.counters["bare_ms"] = bare / iterations;
    state.counters["ratio"] = search / bare;
}
BENCHMARK(BM_FindDirectConversationAgainstBareGets)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
