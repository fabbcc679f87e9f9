#pragma once
// Where a link from outside lands: it waits while signed out, is tried once a frame until the
// router shows a signed-in page (giving up after a bounded number of frames), then raises the
// main window and opens the chat, the person's profile or the shared agent image it names.

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif
#include "platform/time/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class AppRouter;
class QWidget;

class DeepLinkPlacement {
public:
    static constexpr int kMaxFrames = 40;
    static constexpr int kFrameMs = 16;

    // `host` is the root widget the opened pages attach to; `navigatorReady` says whether the
    // router view shows a page.
    DeepLinkPlacement(ProviderContainer& scope, AppRouter& router, QWidget* host, std::function<bool()> navigatorReady);
    ~DeepLinkPlacement();

    // A routable link becomes the pending one (replacing an older one) and is tried at once.
    void handleIncoming(const QUrl& url);
    // After a sign-in: a link that waited is tried afresh.
    void retryAfterSignIn();
    const std::optional<QUrl>& pending() const { return pending_; }
    int attempts() const { return attempts_; }

private:
    void tryPush();
    Task<void> open(QUrl url);
    bool openChatWithPeer(const QString& peerId, const std::optional<QString>& draft);

    ProviderContainer& scope_;
    AppRouter& router_;
    QPointer<QWidget> host_;
    std::function<bool()> navigatorReady_;
    std::optional<QUrl> pending_;
    int attempts_ = 0;
    TimerHandle frame_;
    // Tells a frame or an opening still under way that the placement is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
