#pragma once
// The page the application opens on: restores a stored sign-in, warms the image cache with the
// avatars of the cached conversation list, then leaves for "/chat" or "/welcome". A quick
// restore (token and user stored) leaves at once; otherwise the splash shows at least 1500 ms.

#include "platform/async/task.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class AppRouter;
struct Chat;

inline constexpr int64_t kSplashMinimumMs = 1'500;
inline constexpr int64_t kAvatarWarmUpLimitMs = 500;
inline constexpr int kAvatarWarmUpCount = 20;

// Fetches one avatar into the image cache; failures are the caller's to ignore.
using AvatarPrefetch = std::function<Task<void>(QString url)>;
extern const Provider<AvatarPrefetch> avatarPrefetchProvider;

// The avatar URLs to warm, in list order, each once: a group's own, another's peer's.
QStringList splashAvatarUrls(const std::vector<Chat>& chats, int limit = kAvatarWarmUpCount);

// The start sequence; ends without routing once the page is gone.
Task<void> runSplashBootstrapAndRoute(ProviderContainer& scope, AppRouter& router, QPointer<QWidget> page);

class SplashPage : public QWidget {
    Q_OBJECT
public:
    SplashPage(ProviderContainer& scope, AppRouter& router, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
