// The desktop shell under incoming messages, in one run: 1,000 incoming messages into a list of
// 2,000 cached conversations with the shell on screen (side rail, list column with the
// conversation list, chat pane), against the same messages while the login window is shown
// instead. Each message goes through the conversation list's incoming path and then the window
// paints. Counters of BM_ShellIncomingVsLoginWindow: shell_ms, login_ms,
// ratio = shell_ms / login_ms, and the resident memory after each run, rss_login_mb and
// rss_shell_mb (the login window's run goes first, so the second figure holds both).
#include "app/bindings/shell_bindings.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/db/caches/chat_list_cache_repository.h"
#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/router/app_router.h"
#include "app/features/auth/presentation/credential_picker_step.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/shell/presentation/main_shell_desktop.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/open_database.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace {

const int kShellBenchChats = benchsupport::workload(2'000);
const int kShellBenchMessages = benchsupport::workload(1'000);
constexpr int64_t kShellBenchBase = 1'700'000'000'000;

QString shellBenchChatId(int i)
{
    return QStringLiteral("chat-%1").arg(i, 5, 10, QChar('0'));
}

std::vector<Chat> shellBenchChats()
{
    std::vector<Chat> rows;
    for (int c = 0; c < kShellBenchChats; ++c) {
        Chat chat;
        chat.id = shellBenchChatId(c);
        chat.type = QStringLiteral("direct");
        chat.title = QStringLiteral("Conversation %1").arg(c);
        chat.peer = ChatPeer{.id = QStringLiteral("peer-%1").arg(c), .nickname = "Peer", .avatarUrl = std::nullopt};
        chat.lastMessageEmittedAt = kShellBenchBase + int64_t(c) * 1000;
        chat.lastMessagePreview = QStringLiteral("earlier message %1").arg(c);
        rows.push_back(chat);
    }
    return rows;
}

void shellBenchPaint()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A signed-in scope over a real database in its own data folder, the conversation list
// hydrated from 2,000 cached rows, and one window showing the shell or the login window.
class ShellBenchScene {
public:
    explicit ShellBenchScene(bool shell) : previousHome_(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", home_.path().toUtf8());
        ApiClientConfig config;
        // Nothing listens there: the list's own page load fails at once and the cache stands.
        config.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/v1");
        std::vector<ProviderOverride> overrides{
            preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(home_.filePath("prefs.ini"))),
            secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
            apiClientConfigProvider.overrideWithValue(config),
            authUserIdProvider.overrideWithValue(QStringLiteral("u1")),
            appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("u1")),
            chatListPortBinding(),
        };
        for (ProviderOverride& o : shellBindings()) overrides.push_back(std::move(o));
        scope_ = std::make_unique<ProviderContainer>(std::move(overrides));
        keepDb_ = scope_->listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
        std::shared_ptr<AppDatabase> db;
        benchsupport::spinUntil([&] {
            const auto value = scope_->read(appDatabaseProvider);
            const auto* open = value.isLoading() ? nullptr : value.valueOrNull();
            if (open) db = *open;
            return db != nullptr;
        });
        if (!db) throw std::runtime_error("no database");
        {
            ChatListCacheRepository cache(*db);
            benchsupport::wait(cache.replaceAll(shellBenchChats()));
        }
        keepList_ = scope_->listen(chatListProvider, [](const ChatListState&) {});
        if (!benchsupport::spinUntil([&] { return scope_->read(chatListProvider).items.size() >= kShellBenchChats; }))
            throw std::runtime_error("the list did not hydrate");

        router_ = scope_->read(appRouterProvider);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        if (shell) {
            window_->resize(1100, 760);
            router_->go(QStringLiteral("/chat"));
            ShellHosted hosted;
            hosted.chatDetail = [](QWidget* parent) -> QWidget* { return new QLabel(QStringLiteral("chat"), parent); };
            layout->addWidget(new MainShellDesktop(*scope_, *router_, new ChatListPageDesktop(*scope_, *router_),
                                                   QStringLiteral("/chat"), std::move(hosted)));
        } else {
            window_->resize(400, 560);
            layout->addWidget(new CredentialPickerStep(*scope_, *router_));
        }
        window_->show();
        for (int i = 0; i < 5; ++i) shellBenchPaint();
    }

    // The scope's end starts the database's close; it has to finish here, or its worker and
    // the answers it queues outlive the run.
    ~ShellBenchScene()
    {
        window_.reset();
        shellBenchPaint();
        benchsupport::endScopeAndAwaitClose(
            *scope_,
            [&] {
                keepDb_.close();
                keepList_.close();
                router_.reset();
                scope_.reset();
            },
            5'000);
        shellBenchPaint();
        qputenv("XDG_DATA_HOME", previousHome_);
    }

    // Milliseconds for count incoming messages, each stored in the list and then painted.
    double deliver(int count)
    {
        std::shared_ptr<ChatListNotifier> list = scope_->read(chatListProvider.notifier);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            const QString chatId = shellBenchChatId((i * 7) % kShellBenchChats);
            benchsupport::wait(list->onIncomingMessage(chatId, kShellBenchBase + 10'000'000 + i,
                                                       QStringLiteral("incoming message %1").arg(i), QStringLiteral("peer-x"),
                                                       {}, QStringLiteral("direct"), false));
            shellBenchPaint();
        }
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }

private:
    QByteArray previousHome_;
    QTemporaryDir home_;
    std::unique_ptr<ProviderContainer> scope_;
    ProviderSubscription keepDb_;
    ProviderSubscription keepList_;
    std::shared_ptr<AppRouter> router_;
    std::unique_ptr<QWidget> window_;
};

void BM_ShellIncomingVsLoginWindow(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("shell_bench");
    for (auto _ : state) {
        double loginMs = 0;
        double loginRss = 0;
        {
            ShellBenchScene login(false);
            loginMs = login.deliver(kShellBenchMessages);
            loginRss = benchsupport::residentMb();
        }
        double shellMs = 0;
        double shellRss = 0;
        {
            ShellBenchScene shell(true);
            shellMs = shell.deliver(kShellBenchMessages);
            shellRss = benchsupport::residentMb();
        }
        state.SetIterationTime(shellMs / 1e3);
        state.counters["shell_ms"] = shellMs;
        state.counters["login_ms"] = loginMs;
        state.counters["ratio"] = shellMs / loginMs;
        state.counters["rss_login_mb"] = loginRss;
        state.counters["rss_shell_mb"] = shellRss;
    }
}
BENCHMARK(BM_ShellIncomingVsLoginWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
