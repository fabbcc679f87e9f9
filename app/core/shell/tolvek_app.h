#pragma once
// The root widget: lives as long as the application inside the root provider scope. It shows
// the router, applies the locale (the look is its RootAppearance's), and wires what runs for the whole
// process and belongs to no screen: the tray's unread badge, the blocked-conversations set,
// the tray labels, the reactions to sign-in and sign-out, the return to the foreground, the
// exit steps and the runner's calls on the back and mini-app channels.
//
//   auto* root = new TolvekApp(scope, std::move(pages), hostWidget);

#include "app/core/router/router_view.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/shell/deep_link_placement.h"
#include "app/core/shell/resume_actions.h"
#include "app/core/shell/root_appearance.h"
#include "app/l10n/app_locale.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/async/task.h"
#endif
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QSet>
#include "platform/time/clock.h"

#include <QTranslator>
#include <QUrl>

#include <memory>
#include <optional>

class AppLocalizations;

class TolvekApp : public ThemeScope {
    Q_OBJECT
public:
    static constexpr int kThemeCrossfadeMs = RootAppearance::kThemeCrossfadeMs;
    const AppTheme& appliedTheme() const { return theme(); }

    TolvekApp(ProviderContainer& scope, RoutePages pages, SystemBrightness systemBrightness = {},
              QWidget* parent = nullptr);
    ~TolvekApp() override;

    RouterView* routerView() const { return view_; }
    AppRouter& router() const { return *router_; }
    // The crossfade overlay of the last theme switch, while it runs.
    QWidget* crossfade() const { return appearance_.crossfade(); }

    // The application's lifecycle (QGuiApplication's state drives it; tests call it).
    void lifecycleChanged(bool resumed);
    // The desktop's colour scheme changed; only the system theme mode follows it.
    void platformBrightnessChanged();
    // The exit steps: the database, then the harness, each at most 2 s.
    Task<void> onExitRequested();

    // The text scale above every page: the user's font scale times the density of the ratio.
    static double textScaleFor(double userScale, double devicePixelRatio)
    {
        return RootAppearance::textScaleFor(userScale, devicePixelRatio);
    }

    // Made safe: only http and https leave the application; anything else is refused, logged.
    static bool openExternalUrl(const QString& url);

    // A link from the start arguments, the runner or the application itself: a routable one
    // becomes the pending link (replacing an older one) and is tried at once.
    void handleIncomingDeepLink(const QUrl& url);
    const std::optional<QUrl>& pendingDeepLink() const { return deepLinks_->pending(); }
    int deepLinkAttempts() const { return deepLinks_->attempts(); }
    static constexpr int kDeepLinkMaxFrames = DeepLinkPlacement::kMaxFrames;
    static constexpr int kFrameMs = DeepLinkPlacement::kFrameMs;

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void syncBadgeSinks(bool force = false);
    void syncBlockedChatIds();
    AppLocale applyResolvedLocale(const AppLocale& locale);
    void pushTrayLabels(const AppLocalizations& l10n);
    void signedInChanged(bool signedIn);
    void handleBackFromPlatform();
    void installChannelHandlers();
    void removeChannelHandlers();
    void startDesktopNotifications();
    Task<void> handleDesktopNotificationTap(QString chatId);

    ProviderContainer& scope_;
    std::shared_ptr<AppRouter> router_;
    RouterView* view_ = nullptr;
    RootAppearance appearance_;
    std::vector<ProviderSubscription> subscriptions_;
    std::optional<int64_t> lastBadgeTotal_;
    std::optional<QSet<QString>> lastBlockedChatIds_;
    std::optional<int64_t> lastResumeMarkReadAtMicros_;
    QTranslator qtTranslator_;
    bool qtTranslatorInstalled_ = false;
    std::optional<AppLocale> appliedLocale_;
    BackInterceptorRegistry backInterceptors_;
    QMetaObject::Connection notificationTaps_;
    std::unique_ptr<DeepLinkPlacement> deepLinks_;
};
