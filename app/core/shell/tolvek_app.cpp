/*
 * Wires the process-wide inputs to their reactions: the constructor connects lifecycle changes,
 * runner channel calls, in-application links and provider subscriptions, and the destructor takes
 * them down again. Most reactions read current values from the provider scope when they run; the
 * last badge total, blocked set, locale and mark-read time are kept in members to recognise
 * repeats or space out work. Asynchronous work starts through fireAndForget under a tag. Code that
 * can run after this widget has gone reaches it through a QPointer and has to test it first.
 */
#include "app/core/shell/tolvek_app.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/platform_channels/exit_request.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/platform_channels/window_services.h"
#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/active_chat_provider.h"
#include "app/core/providers/preferences/chat_color_scheme.h"
#include "app/core/providers/preferences/font_scale_notifier.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/providers/presence_provider.h"
#include "app/core/providers/push_service.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/router/app_routes.h"
#include "app/core/network/hub/reloader_ports.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/services/local_agent/dsh_instance.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/shell/bounded_step.h"
#include "app/core/shell/deep_link_placement.h"
#include "app/core/shell/screenshot_root_port.h"
#include "app/core/services/screenshot/screenshot_service.h"
#include "app/core/services/screenshot/snap_hotkey.h"
#include "app/core/shell/desktop_notification_taps.h"
#include "app/core/shell/zandel_window_events.h"
#include "app/core/links/deep_link_checks.h"
#include "platform/channels/channel_names.h"
#include "app/core/shell/root_chat_list_port.h"
#include "app/core/theme/app_theme.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLibraryInfo>
#include <QUrl>
#include <QVBoxLayout>


namespace {

const Logger rootLog{"app.root"};

// Swallows whatever the store throws after logging it, so a failed preference write never
// interrupts the lifecycle or badge code around it. The text in what appears only in that log
// line.
void writePref(ProviderContainer& scope, const char* what, const std::function<void(PreferenceStore&)>& write)
{
    try {
        write(*scope.read(preferenceStoreProvider));
    } catch (...) {
        rootLog.w(std::string("preference write failed: ") + what, std::current_exception());
    }
}

// The signed-in user as the user cache holds users; none while signed out.
std::optional<SessionPeer> signedInPeerOf(const AuthState& state)
{
    // Both conditions are needed: an authenticated state may still have no user object, and that
    // counts as nobody.
    if (!state.isAuthenticated || !state.user) return std::nullopt;
    const User& u = *state.user;
    return SessionPeer{u.id, u.nickname.isEmpty() ? u.username : u.nickname, u.avatarUrl, u.type};
}

} // namespace

// The order of the body matters. Subscriptions that fire immediately run inside this constructor,
// before the router and the view exist, so their callbacks must not use either. The deep link
// placement needs the router, and the view is built last, once the text scale is applied.
TolvekApp::TolvekApp(ProviderContainer& scope, RoutePages pages, SystemBrightness systemBrightness, QWidget* parent)
    : ThemeScope(parent), scope_(scope),
      appearance_(scope, *this, [this](const AppTheme& theme) { setTheme(theme); }, std::move(systemBrightness))
{
    setObjectName(QStringLiteral("tolvekApp"));
    writePref(scope_, "push.isForeground", [](PreferenceStore& p) { p.setBool(QStringLiteral("push.isForeground"), true); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { lifecycleChanged(state == Qt::ApplicationActive); });
    // The handler may be called when the root is already gone; the guarded pointer then turns it
    // into a completed no-op.
    setExitHandler([self = QPointer<TolvekApp>(this)]() -> Task<void> {
        if (self) co_await self->onExitRequested();
    });
    installChannelHandlers();
    connect(InAppDeepLinks::stream(), &InAppDeepLinkStream::link, this,
            [this](const QUrl& url) { handleIncomingDeepLink(url); });
    // Reading it starts push: its tap listener routes through the router.
    (void)scope_.read(pushBootstrapProvider);
    startDesktopNotifications();

    // Fires at once, so the tray, the badge and the stored blocked set match the current summary
    // from the start and not only after its first change.
    subscriptions_.push_back(scope_.listen(rootChatSummaryProvider, [this](const RootChatSummary&) {
        syncBadgeSinks();
        syncBlockedChatIds();
    }, /*fireImmediately=*/true));
    // Without fireImmediately and with the check on previous, only a real flip of the flag counts:
    // starting up already signed in does not run the sign-in reaction.
    subscriptions_.push_back(scope_.listen(select(authProvider, &AuthState::isAuthenticated),
                                           [this](const bool* previous, const bool& next) {
                                               if (previous && *previous != next) signedInChanged(next);
                                           }));
    // After the sign-in reaction, which clears the cache: the signed-in user's own entry, put
    // again into each new cache (one comes with the user's database).
    const auto putSignedInPeer = [this](const auto&) {
        const std::optional<SessionPeer> peer = signedInPeerOf(scope_.read(authProvider));
        if (peer && !peer->id.isEmpty()) scope_.read(userCacheProvider)->put(peer->id, *peer);
    };
    subscriptions_.push_back(scope_.listen(select(authProvider, &signedInPeerOf), putSignedInPeer, /*fireImmediately=*/true));
    subscriptions_.push_back(scope_.listen(userCacheProvider, putSignedInPeer));
    subscriptions_.push_back(scope_.listen(localeProvider, [this](const LocalePref& pref) {
        applyResolvedLocale(pref == LocalePref::system ? resolveFromDeviceLocales(systemLocales())
                                                       : resolveAppLocale(locale_pref::localeOf(pref)));
    }, /*fireImmediately=*/true));
    // The tray's shortcut text follows the hotkey, in the current language.
    subscriptions_.push_back(scope_.listen(snapHotkeyProvider, [this](const SnapHotkey&) { pushTrayLabels(appL10n()); }));
    // None of these three listeners fires at registration. The first text scale and the first
    // theme come from the explicit calls further down, so removing those would leave the look
    // unapplied until a setting changes.
    subscriptions_.push_back(scope_.listen(themeModeProvider, [this](const ThemeMode&) { appearance_.applyTheme(); }));
    subscriptions_.push_back(
        scope_.listen(chatColorSchemeProvider, [this](const ChatColorScheme&) { appearance_.applyTheme(); }));
    subscriptions_.push_back(scope_.listen(fontScaleProvider, [this](const double&) { appearance_.applyTextScale(); }));

    // Before the first page is built, so its text styles start at the applied scale.
    appearance_.applyTextScale();
    router_ = scope_.read(appRouterProvider);
    // The callback reads view_ each time it is called. The view is created just below, so until
    // then the answer is that no page is ready.
    deepLinks_ = std::make_unique<DeepLinkPlacement>(scope_, *router_, this, [this] { return view_ && view_->currentPage(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new RouterView(router_, std::move(pages), this);
    layout->addWidget(view_);
    appearance_.applyTheme();
}

// Everything that captured this widget is released before its members are destroyed: the tap
// connection, the channel handlers, the exit handler and the subscriptions.
TolvekApp::~TolvekApp()
{
    disconnect(notificationTaps_);
    removeChannelHandlers();
    setExitHandler({});
    subscriptions_.clear();
    // The application holds a plain pointer to an installed translator, and this one is a member
    // that ends with the widget.
    if (qtTranslatorInstalled_) QCoreApplication::removeTranslator(&qtTranslator_);
}

// Sends the unread total to three places: the tray, the application badge and the stored
// preference. An unchanged total is skipped, so a summary that goes from 3 unread to 3 unread with
// other changes sends nothing; force sends it regardless.
void TolvekApp::syncBadgeSinks(bool force)
{
    const int64_t total = scope_.read(rootChatSummaryProvider).unreadTotal;
    if (!force && lastBadgeTotal_ == total) return;
    lastBadgeTotal_ = total;
    fireAndForget("app.root.badge", TrayService::setUnreadCount(total));
    fireAndForget("app.root.app_badge", AppBadgeService::setUnreadCount(total));
    writePref(scope_, "push.badgeTotal", [total](PreferenceStore& p) { p.setInt(QStringLiteral("push.badgeTotal"), total); });
}

void TolvekApp::syncBlockedChatIds()
{
    const QSet<QString> ids = scope_.read(rootChatSummaryProvider).blockedChatIds;
    if (lastBlockedChatIds_ && *lastBlockedChatIds_ == ids) return;
    lastBlockedChatIds_ = ids;
    // The list is stored under a key derived from the user id, so with no user there is no place
    // to write it.
    const QString userId = scope_.read(authUserIdProvider);
    if (userId.isEmpty()) return;
    QStringList list(ids.begin(), ids.end());
    // A QSet has no defined order. Sorting gives the same stored list for the same set of ids.
    list.sort();
    writePref(scope_, "blocked_chat_ids", [&](PreferenceStore& p) {
        p.setStringList(blockedChatIdsPrefsKey(userId), list);
    });
}

// Runs on a change of the signed-in flag, not on startup. Signing in empties the user cache and
// invalidates the profile, so nothing held for an earlier user is carried into the new session.
void TolvekApp::signedInChanged(bool signedIn)
{
    if (signedIn) {
        scope_.read(userCacheProvider)->clear();
        scope_.invalidate(userProfileProvider);
        // A link that arrived while signed out is tried afresh.
        deepLinks_->retryAfterSignIn();
    }
    // Signing out closes every running mini app; the entries themselves stay stored.
    if (!signedIn) scope_.read(zandelEntriesControllerProvider.notifier)->closeAllRunning();
}

// Switches the language in a fixed order: the active locale and Qt's default locale first, then
// Qt's own translations, then the texts that live outside the widget tree. The tray and screenshot
// labels come from appL10n(), so they must be pushed after the active locale is set.
AppLocale TolvekApp::applyResolvedLocale(const AppLocale& locale)
{
    setActiveAppLocale(locale);
    QLocale::setDefault(QLocale(intlLocaleFor(locale)));
    // Compared before appliedLocale_ is overwritten. On the first call the optional is empty,
    // which differs from every locale and so counts as a change.
    const bool changed = appliedLocale_ != locale;
    appliedLocale_ = locale;
    // The same QTranslator object is reused for each language, so it is uninstalled before new
    // contents are loaded into it. The flag then stays false unless both the load and the install
    // succeed.
    if (qtTranslatorInstalled_) {
        QCoreApplication::removeTranslator(&qtTranslator_);
        qtTranslatorInstalled_ = false;
    }
    const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Looks for Qt's own texts by locale name; a German locale, for example, finds qtbase_de.qm in
    // the translations directory.
    if (qtTranslator_.load(QLocale(intlLocaleFor(locale)), QStringLiteral("qtbase"), QStringLiteral("_"), translations))
        qtTranslatorInstalled_ = QCoreApplication::installTranslator(&qtTranslator_);
    // Installing a translator re-texts every widget; without one (English) the event is ours to send.
    if (changed && !qtTranslatorInstalled_) {
        const QWidgetList tops = QApplication::topLevelWidgets();
        for (QWidget* top : tops) {
            QEvent event(QEvent::LanguageChange);
            QCoreApplication::sendEvent(top, &event);
        }
    }
    pushTrayLabels(appL10n());
    // The port is handed to the coroutine as a parameter and not captured. Parameters live in the
    // coroutine's frame, while the lambda object and its captures would be gone at the end of this
    // statement, possibly before the coroutine finishes.
    if (const ScreenshotRootPort snap = scope_.read(screenshotRootPortProvider); snap.pushConfigure)
        fireAndForget("app.root.snap_configure", [](ScreenshotRootPort port, const AppLocalizations* l10n) -> Task<void> {
            co_await port.pushConfigure(*l10n);
        }(snap, &appL10n()));
    return locale;
}

// Reads the hotkey afresh on each call, so a language change and a hotkey change both send the
// complete set of texts and neither can push a stale half.
void TolvekApp::pushTrayLabels(const AppLocalizations& l10n)
{
    const SnapHotkey hotkey = snapHotkeyOf(scope_);
    TrayService::TrayTexts texts{l10n.trayShow(), l10n.trayHide(), l10n.trayQuit(), l10n.screenshotCapture(),
                                 describeHotkey(hotkey.modifiers, hotkey.key), hotkey.key, hotkey.modifiers};
    fireAndForget("app.root.tray_labels", TrayService::configure(std::move(texts)));
}

bool TolvekApp::event(QEvent* event)
{
    // Another screen may have another pixel ratio, and with it another density.
    if (event->type() == QEvent::ScreenChangeInternal) appearance_.applyTextScale();
    return ThemeScope::event(event);
}

void TolvekApp::platformBrightnessChanged()
{
    appearance_.applyTheme();
}

void TolvekApp::changeEvent(QEvent* event)
{
    ThemeScope::changeEvent(event);
}

// The stored flag and the foreground provider follow both directions; everything after the early
// return is repair work for coming back. Any state other than active arrives here as false, so
// going from inactive to hidden reports false twice.
void TolvekApp::lifecycleChanged(bool resumed)
{
    writePref(scope_, "push.isForeground", [resumed](PreferenceStore& p) { p.setBool(QStringLiteral("push.isForeground"), resumed); });
    if (scope_.read(appInForegroundProvider) != resumed) scope_.read(appInForegroundProvider.notifier)->setState(resumed);
    if (!resumed) return;
    // Forced, because the total is often the same as before the pause and would otherwise be
    // skipped.
    syncBadgeSinks(/*force=*/true);
    // A load that finished with a null database although a user id is known is thrown away, so
    // that the database can be opened again. A load still in progress is left alone.
    const AsyncValue<std::shared_ptr<AppDatabase>> db = scope_.read(appDatabaseProvider);
    if (!db.isLoading() && db.hasValue() && !*db.valueOrNull() && !scope_.read(authUserIdProvider).isEmpty())
        scope_.invalidate(appDatabaseProvider);
    if (!scope_.read(authProvider).isAuthenticated) return; // nothing realtime to repair while signed out
    std::shared_ptr<WsNotifier> ws = scope_.read(wsProvider.notifier);
    ws->flushAcksOnResume();
    const WsConnStatus status = scope_.read(wsConnStateProvider).status;
    const std::optional<QString> active = scope_.read(activeChatProvider);
    const bool hasActive = active && !active->isEmpty();
    // The clock counts milliseconds and the mark-read time is kept in microseconds: 1,500 ms
    // becomes 1,500,000.
    const int64_t now = Clock::current().nowMs() * 1000;
    // The decision is taken from plain values and carried out below. The connection status is read
    // before connect() is started, so it describes the state found on return.
    const ResumeActions actions = decideResumeActions(hasActive, lastResumeMarkReadAtMicros_, now, status);
    if (actions.reconnect) fireAndForget("app.root.resume.connect", ws->connect());
    scope_.read(presenceRegistryProvider)->resyncAll();
    const RootChatListActions list = scope_.read(rootChatListActionsProvider);
    if (actions.reloadLists) {
        // Members of the list port may be unbound, so each is tested before its call.
        if (list.load) list.load();
        if (const Reloader reloadRequests = scope_.read(friendRequestsReloaderProvider)) reloadRequests();
        fireAndForget("app.root.resume.user", scope_.read(authProvider.notifier)->refreshUser());
    }
    // The active chat is dereferenced without another test, so decideResumeActions must ask for
    // this only when hasActive was true. The time is stored for the next resume's decision.
    if (actions.markActiveChatRead) {
        lastResumeMarkReadAtMicros_ = now;
        if (list.markChatRead) fireAndForget("app.root.resume.read", list.markChatRead(*active));
    }
}

// The steps run one after the other, so their two limits of 2000 ms add up to about 4 seconds at
// worst. The database comes first and is given its time before the harness is shut down.
Task<void> TolvekApp::onExitRequested()
{
    // The step captures the scope and not this widget, so it does not depend on the root surviving
    // the wait.
    ProviderContainer* scope = &scope_;
    co_await boundedStep("database", 2000, [scope]() -> Task<void> {
        const AsyncValue<std::shared_ptr<AppDatabase>> db = scope->read(appDatabaseProvider);
        // Two different absences are tested: no value at all, and a value that is a null database.
        // The local db keeps the shared pointer alive while close() is awaited.
        if (const std::shared_ptr<AppDatabase>* open = db.valueOrNull(); open && *open) co_await (*open)->close();
    });
    // The harness's profile gets the owner's own entries back, without the relay's block.
    co_await boundedStep("harness", 2000, []() -> Task<void> {
        DshInstances::shutdown();
        co_return;
    });
}

// Checks the scheme in lower case, so HTTPS in capitals passes, while file and mailto are refused,
// as is a web scheme without a host. The log gets only the scheme, not the rest of the URL. False
// also means that the desktop could not open it.
bool TolvekApp::openExternalUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) ||
        parsed.host().isEmpty()) {
        rootLog.w("refused to open a non-web URL from a mini app: " + parsed.scheme().toStdString());
        return false;
    }
    return QDesktopServices::openUrl(parsed);
}

// Tries three things in order: leave the current page if the router can pop, go from another place
// to the first tab, and finally leave the application. Interceptors are asked only in the first
// case, and one that handles the call prevents the pop.
void TolvekApp::handleBackFromPlatform()
{
    if (router_->core().canPop()) {
        if (!backInterceptors_.handleBack()) router_->pop();
        return;
    }
    if (decideBackAction(router_->path()) == BackAction::goToChat) {
        switchPrimaryTab(*router_, 0);
        if (const RootChatListActions list = scope_.read(rootChatListActionsProvider); list.load) list.load();
        return;
    }
    // Guarded, because the window may be destroyed while the runner's answer is awaited.
    QPointer<QWidget> top = window();
    fireAndForget("app.root.back", [](QPointer<QWidget> top) -> Task<void> {
        bool moved = false;
        // An exception and an empty answer have the same result: moved stays false and the window
        // is closed instead.
        try {
            moved = (co_await NativeChannel(runnerMessenger(), NativeChannelNames::back).tryInvoke(QStringLiteral("moveTaskToBack"))).has_value();
        } catch (...) {
        }
        // Leaving the application is the window's own close behaviour.
        if (!moved && top) top->close();
    }(top));
}

// The handlers are registered per channel and not on this object, so each captures a guarded
// pointer. They reply with success even for an unknown method or when the root is gone.
void TolvekApp::installChannelHandlers()
{
    QPointer<TolvekApp> self(this);
    MethodChannel(runnerMessenger(), NativeChannelNames::back).setMethodCallHandler([self](MethodCall call) -> Task<MethodReply> {
        if (call.method == QStringLiteral("onBack") && self) self->handleBackFromPlatform();
        co_return MethodResult::success();
    });
    MethodChannel(runnerMessenger(), ChannelNames::appLinks).setMethodCallHandler([self](MethodCall call) -> Task<MethodReply> {
        // The argument must be a map and its url a string; anything else is ignored, though the
        // runner still gets its success reply.
        if (call.method == ChannelNames::appLinksOnLink && self && call.arguments.typeId() == QMetaType::QVariantMap) {
            const QVariant url = call.arguments.toMap().value(QStringLiteral("url"));
            if (url.typeId() == QMetaType::QString) self->handleIncomingDeepLink(QUrl(url.toString()));
        }
        co_return MethodResult::success();
    });
    MethodChannel(runnerMessenger(), NativeChannelNames::zandel).setMethodCallHandler([self](MethodCall call) -> Task<MethodReply> {
        if (!self) co_return MethodResult::success();
        // Each event is its own task, so a dialog an action shows never holds the runner's reply.
        QPointer<QWidget> context = self->view_ ? self->view_->currentPage() : nullptr;
        // With no page showing, the root itself serves as context, because most window actions are
        // skipped when the context is null.
        if (!context) context = self.data();
        fireAndForget("app.root.zandel", handleZandelWindowEvent(self->scope_, context, call.method, call.arguments));
        co_return MethodResult::success();
    });
    ScreenshotService::setActionListener([self](SnapActionEvent event) {
        if (!self) return;
        const ScreenshotRootPort port = self->scope_.read(screenshotRootPortProvider);
        // Unlike the mini-app channel there is no fallback to the root here: without a current
        // page the event is dropped.
        QWidget* context = self->view_ ? self->view_->currentPage() : nullptr;
        if (!port.handleAction || !context) return;
        fireAndForget("app.root.snap_action", port.handleAction(context, std::move(event)));
    });
}

// The counterpart of installChannelHandlers: a handler added there needs its removal here.
void TolvekApp::removeChannelHandlers()
{
    MethodChannel(runnerMessenger(), NativeChannelNames::back).setMethodCallHandler({});
    MethodChannel(runnerMessenger(), NativeChannelNames::zandel).setMethodCallHandler({});
    MethodChannel(runnerMessenger(), ChannelNames::appLinks).setMethodCallHandler({});
    ScreenshotService::setActionListener({});
}

// Each member of the port may be unbound. The connection returned by onTap is kept so that the
// destructor can end it.
void TolvekApp::startDesktopNotifications()
{
    const DesktopNotificationTaps taps = scope_.read(desktopNotificationTapsProvider);
    if (taps.start) taps.start();
    if (!taps.onTap) return;
    notificationTaps_ = taps.onTap(this, [this](const QString& chatId) {
        fireAndForget("app.root.notification_tap", handleDesktopNotificationTap(chatId));
    });
}

// Takes the id by value because the coroutine suspends while the window is raised, and a reference
// to the caller's string might not last that long.
Task<void> TolvekApp::handleDesktopNotificationTap(QString chatId)
{
    QPointer<TolvekApp> self(this);
    try {
        co_await WindowService::showMainWindow();
    } catch (...) {
        // A window the runner could not raise still opens the conversation.
    }
    // The root may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self) co_return;
    const DesktopNotificationTaps taps = scope_.read(desktopNotificationTapsProvider);
    ChatSelection selection = taps.chatFor ? taps.chatFor(chatId) : ChatSelection{};
    // Set last, so the tapped conversation wins over whatever chatFor returned and is also present
    // when chatFor is unbound and the selection starts empty.
    selection.sessionId = chatId;
    router_->go(chatRoomLocation(selection));
}

void TolvekApp::handleIncomingDeepLink(const QUrl& url)
{
    deepLinks_->handleIncoming(url);
}
