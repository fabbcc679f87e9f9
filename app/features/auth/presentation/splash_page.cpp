/*
 * Restores the session behind a splash screen and then routes to the chat list or the welcome
 * page. A session restored locally goes on as soon as the avatar warm-up allows, with the user
 * refreshed in the background; otherwise the full restore runs and the splash stays for a minimum
 * time. The warm-up opens the user's database, reads the cached chats and loads their avatars into
 * the image cache, and it can delay routing only up to a limit. A QPointer to the page is checked
 * after waits, so a closed splash no longer navigates.
 */
#include "app/features/auth/presentation/splash_page.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/db/caches/chat_list_cache_repository.h"
#include "app/core/image/network_image_cache.h"
#include "app/core/models/chat.h"
#include "app/core/network/env.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/state/ports.h"
#include "platform/time/clock.h"

#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const Logger splashLog{"auth.splash"};

// Through the image cache the avatars are shown from: its plain client sends no credentials,
// and the entry warmed is the one the avatar view reads.
Task<void> fetchAvatarIntoCache(std::shared_ptr<NetworkImageCache> cache, QString url)
{
    // Without a cache or a URL there is nothing to load, and the task simply ends.
    if (!cache || url.isEmpty()) co_return;
    // Named before awaiting: GCC 12 may destroy a temporary of a co_await operand twice.
    Task<QImage> loading = cache->load({.url = url, .decodePx = 0});
    co_await std::move(loading);
}

// Completes when every prefetch has, failures ignored.
Task<void> prefetchAll(AvatarPrefetch prefetch, QStringList urls)
{
    // The count starts at the full number before any prefetch runs, so one that ends at once
    // cannot complete the whole early. With three URLs it goes 3, 2, 1, 0.
    auto left = std::make_shared<int>(static_cast<int>(urls.size()));
    Completer<void> all;
    // With no URLs no task would ever bring the count to zero, and the wait below would not end.
    if (urls.isEmpty()) all.complete();
    for (const QString& url : urls) {
        // Everything the task needs is passed as a parameter and so kept in its coroutine frame;
        // captures would be gone with the closure.
        fireAndForget("auth.splash.prefetch", [](AvatarPrefetch prefetch, QString url, std::shared_ptr<int> left,
                                                 Completer<void> all) -> Task<void> {
            try {
                Task<void> fetching = prefetch(url);
                co_await std::move(fetching);
            } catch (...) {
            }
            // Placed after the catch, so a failed prefetch counts as finished too.
            if (--*left == 0) all.complete();
        }(prefetch, url, left, all));
    }
    co_await all.future();
}

// The per-user database once it has opened, or nullptr.
Task<std::shared_ptr<AppDatabase>> openDatabase(ProviderContainer& scope)
{
    using Db = std::shared_ptr<AppDatabase>;
    const AsyncValue<Db> now = scope.read(appDatabaseProvider);
    // A settled provider is answered at once; one that ended in an error gives nullptr.
    if (!now.isLoading()) co_return now.hasValue() ? *now.value() : Db();
    Completer<Db> done;
    // The subscription stays in the coroutine frame until the wait below is over, so the change
    // from loading to a value or an error is heard.
    ProviderSubscription sub = scope.listen(appDatabaseProvider, [done](const AsyncValue<Db>& next) mutable {
        if (next.isLoading()) return;
        done.complete(next.hasValue() ? *next.value() : Db());
    });
    co_return co_await done.future();
}

// The page is checked again after each wait for the database and the chats, so no prefetch starts
// for a splash that has closed.
Task<void> warmChatListAvatars(ProviderContainer& scope, QPointer<QWidget> page)
{
    std::shared_ptr<AppDatabase> db = co_await openDatabase(scope);
    if (!db || !page) co_return;
    std::shared_ptr<ChatListCacheRepository> repo = scope.read(chatListCacheRepositoryProvider);
    if (!repo) co_return;
    const std::vector<Chat> chats = co_await repo->loadAll();
    if (!page) co_return;
    Task<void> prefetching = prefetchAll(scope.read(avatarPrefetchProvider), splashAvatarUrls(chats));
    co_await std::move(prefetching);
}

// The warm-up, waited for at most 500 ms; the prefetches started go on.
Task<void> warmWithLimit(ProviderContainer& scope, QPointer<QWidget> page)
{
    Completer<void> done;
    // Started on its own rather than awaited, so that reaching the limit ends only the wait and
    // not the work. A failure is logged and still completes `done`, so it does not cost the full
    // limit.
    fireAndForget("auth.splash.warm", [](ProviderContainer& scope, QPointer<QWidget> page, Completer<void> done) -> Task<void> {
        try {
            Task<void> warming = warmChatListAvatars(scope, page);
            co_await std::move(warming);
        } catch (...) {
            splashLog.w("warming the avatars failed", std::current_exception());
        }
        done.complete();
    }(scope, page, done));
    // The warm-up and the timer share one completer, and whichever comes first ends the wait.
    TimerHandle limit = Clock::current().schedule(kAvatarWarmUpLimitMs, [done]() mutable { done.complete(); });
    co_await done.future();
}

} // namespace

const Provider<AvatarPrefetch> avatarPrefetchProvider{"avatarPrefetch", [](Ref& ref) -> AvatarPrefetch {
    std::shared_ptr<NetworkImageCache> cache = ref.watch(networkImageCacheProvider);
    const ApiClientConfig config = ref.watch(apiClientConfigProvider);
    // A media origin in the client configuration takes precedence; the environment's is used only
    // when that is empty.
    const QString origin = config.mediaOrigin.isEmpty() ? Env::mediaOrigin() : config.mediaOrigin;
    return [cache, origin](QString url) { return fetchAvatarIntoCache(cache, Env::resolveFileUrlFor(origin, url)); };
}};
// Its declared value is the real behaviour; tests replace it.
const PortDeclaration avatarPrefetchWorks = portWorksUnbound(avatarPrefetchProvider);

// Keeps the order of the chats, so the avatars of the first ones are chosen. Groups use their own
// avatar and other chats the peer's; a chat without either is skipped.
QStringList splashAvatarUrls(const std::vector<Chat>& chats, int limit)
{
    QStringList urls;
    QSet<QString> seen;
    for (const Chat& chat : chats) {
        const QString url = chat.type == u"group" ? chat.avatarUrl
                                                  : (chat.peer ? chat.peer->avatarUrl.value_or(QString()) : QString());
        // Skipped before counting, so the limit applies to distinct URLs: with a limit of 2, the
        // avatars a, a, none, b give a and b.
        if (url.isEmpty() || seen.contains(url)) continue;
        seen.insert(url);
        urls << url;
        // Compared after adding, so a limit of 0 or less never matches and yields the whole list.
        if (urls.size() == limit) break;
    }
    return urls;
}

// Scope and router are used by reference after several waits and must outlive this task; only the
// page may go earlier.
Task<void> runSplashBootstrapAndRoute(ProviderContainer& scope, AppRouter& router, QPointer<QWidget> page)
{
    std::shared_ptr<AuthNotifier> auth = scope.read(authProvider.notifier);
    const bool restored = co_await auth->restoreAuthLocal(); // named: see platform/async/task.h
    if (restored) {
        if (page) co_await warmWithLimit(scope, page);
        // Not awaited, so a slow refresh does not hold back the chat page.
        fireAndForget("auth.splash.refresh_user", auth->refreshUser());
        if (page) router.go(app_paths::chat);
        co_return;
    }
    Completer<void> minimum;
    // Started before the restore, so both run side by side: the splash lasts as long as the slower
    // of the two, not their sum.
    TimerHandle minimumTimer = Clock::current().schedule(kSplashMinimumMs, [minimum]() mutable { minimum.complete(); });
    co_await auth->restoreAuth();
    // Read only after restoreAuth has finished, as that settles whether there is a session.
    const bool signedIn = scope.read(authProvider).isAuthenticated;
    if (signedIn && page) co_await warmWithLimit(scope, page);
    co_await minimum.future();
    if (page) router.go(signedIn ? app_paths::chat : app_paths::welcome);
}

SplashPage::SplashPage(ProviderContainer& scope, AppRouter& router, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("splashPage"));
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    auto* mark = new QLabel(this);
    mark->setObjectName(QStringLiteral("productName"));
    mark->setAlignment(Qt::AlignCenter);
    mark->setFont(AppTextStyles::displayLarge().font());
    mark->setText(QStringLiteral("<span style='color:%1'>Halv</span><span style='color:%2'>orn</span>")
                      .arg(p.accent().name(), p.textPrimary().name()));
    column->addWidget(mark);
    column->addSpacing(24);
    auto* spinner = new AppLoadingView(22, this);
    spinner->setObjectName(QStringLiteral("splashSpinner"));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addStretch();
    // After the first frame, once per page.
    QPointer<QWidget> self(this);
    ProviderContainer* s = &scope;
    AppRouter* r = &router;
    // The timer has the page as its context and is dropped if the page is deleted first. Deferring
    // also means routing cannot begin while the page is still being constructed.
    QTimer::singleShot(0, this, [self, s, r] { fireAndForget("auth.splash", runSplashBootstrapAndRoute(*s, *r, self)); });
}

void SplashPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The palette is looked up at each paint, so the background follows a palette change on the
    // next repaint; the mark's colours were fixed in the constructor.
    const AppPalette& p = AppPaletteContext::palette(this);
    painter.fillRect(rect(), p.background());
}
