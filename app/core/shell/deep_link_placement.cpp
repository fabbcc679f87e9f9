/*
 * Carries one outside link from arrival to the page it opens. handleIncoming and retryAfterSignIn
 * restart the try count and enter tryPush, which keeps the link pending, reschedules itself, gives
 * up, or passes the link to open. The open coroutine can outlive the placement, so after raising
 * the window it checks a weak flag before using members.
 */
#include "app/core/shell/deep_link_placement.h"

#include "app/core/links/deep_link_checks.h"
#include "app/core/platform_channels/window_services.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/shell/deep_link_port.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QWidget>

DeepLinkPlacement::DeepLinkPlacement(ProviderContainer& scope, AppRouter& router, QWidget* host,
                                     std::function<bool()> navigatorReady)
    : scope_(scope), router_(router), host_(host), navigatorReady_(std::move(navigatorReady))
{
}

DeepLinkPlacement::~DeepLinkPlacement()
{
    *alive_ = false;
    frame_.cancel();
}

void DeepLinkPlacement::handleIncoming(const QUrl& url)
{
    if (!isAcceptedDeepLink(url)) {
        debugPrint("[deep_link] unrecognized URI dropped: " + url.toString());
        return;
    }
    pending_ = url;
    attempts_ = 0;
    tryPush();
}

void DeepLinkPlacement::retryAfterSignIn()
{
    attempts_ = 0;
    tryPush();
}

void DeepLinkPlacement::tryPush()
{
    // A sign-in with no link waiting ends here.
    if (!pending_) return;
    // Signed out: the link waits, uncounted, for the sign-in.
    if (!scope_.read(authProvider).isAuthenticated) return;
    const QString path = router_.path();
    const bool hasNavigator = navigatorReady_();
    // Root and splash must match exactly, while welcome is a prefix, so pages below it hold the
    // link back too.
    const bool ready = hasNavigator && path != app_paths::root && path != app_paths::splash &&
                       !path.startsWith(app_paths::welcome);
    if (!ready) {
        // The count before this try decides: tries 1 to 40 see 0 to 39 and schedule a frame, the
        // 41st sees 40 and drops the link, about 640 ms after the first.
        const int taken = attempts_++;
        if (taken >= kMaxFrames) {
            debugPrint("[deep_link] gave up navigating after " + QString::number(kMaxFrames) +
                       " frames (navState=" + (hasNavigator ? QStringLiteral("ready") : QStringLiteral("null")) +
                       ", location=" + path + ", uri=" + pending_->toString() + ")");
            pending_.reset();
            return;
        }
        // alive_ is the flag's only lasting owner, so lock() fails once the placement is destroyed
        // and the callback leaves its members alone.
        std::weak_ptr<bool> alive = alive_;
        frame_ = Clock::current().schedule(kFrameMs, [this, alive] {
            if (alive.lock()) tryPush();
        });
        return;
    }
    // Copied and cleared before opening, so a later tryPush cannot open the same link twice.
    const QUrl url = *pending_;
    pending_.reset();
    attempts_ = 0;
    frame_.cancel();
    fireAndForget("app.root.deep_link", open(url));
}

Task<void> DeepLinkPlacement::open(QUrl url)
{
    std::weak_ptr<bool> alive = alive_;
    try {
        co_await WindowService::showMainWindow();
    } catch (...) {
        // A window the runner could not raise still navigates.
    }
    // The flag comes first because host_ is itself a member; a host destroyed during the wait also
    // ends the opening.
    if (!alive.lock() || !host_) co_return;
    const DeepLinkPort port = scope_.read(deepLinkPortProvider);
    if (const std::optional<QString> userId = userIdForDeepLink(url)) {
        // A chat link whose peer has no listed conversation falls back to the profile.
        const bool opened = chatRequestedForDeepLink(url) && openChatWithPeer(*userId, draftForDeepLink(url));
        if (!opened && port.openProfile) co_await port.openProfile(host_, *userId);
        co_return;
    }
    const std::optional<QString> code = agentImageCodeForDeepLink(url);
    if (!code || !port.resolveAndOpen) co_return;
    try {
        co_await port.resolveAndOpen(host_, DeepLink::buildAgentImageShareUrl(*code));
    } catch (...) {
        debugPrint("[deep_link] agent-image resolve failed: " + errorText(std::current_exception()));
    }
}

// False means no navigation took place, which leaves the caller free to open the profile.
bool DeepLinkPlacement::openChatWithPeer(const QString& peerId, const std::optional<QString>& draft)
{
    const DeepLinkPort port = scope_.read(deepLinkPortProvider);
    std::optional<ChatSelection> chat = port.directChatWith ? port.directChatWith(peerId) : std::nullopt;
    if (!chat) return false;
    chat->isGroup = false;
    chat->peerId = peerId;
    chat->draft = draft;
    chat->messageId.reset();
    router_.go(chatRoomLocation(*chat));
    return true;
}
