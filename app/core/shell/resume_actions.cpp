/*
 * Decides from plain values what a resume or a back event should do, and keeps the page
 * interceptors in the order they were added.
 */
#include "app/core/shell/resume_actions.h"

ResumeActions decideResumeActions(bool hasActiveChat, std::optional<int64_t> lastResumeMarkReadAtMicros,
                                  int64_t nowMicros, WsConnStatus status)
{
    ResumeActions actions;
    // An attempt under way is not restarted, yet lists still reload: connecting gives reconnect
    // false and reloadLists true.
    actions.reconnect = status != WsConnStatus::connected && status != WsConnStatus::handshaking &&
                        status != WsConnStatus::connecting;
    actions.resyncPresence = true;
    actions.reloadLists = status != WsConnStatus::connected;
    // With the last mark at 5,000,000, a resume at 5,999,999 is skipped and one at 6,000,000 marks
    // again.
    actions.markActiveChatRead =
        hasActiveChat &&
        (!lastResumeMarkReadAtMicros || nowMicros - *lastResumeMarkReadAtMicros >= kResumeMarkReadGapMicros);
    return actions;
}

BackAction decideBackAction(const QString& path)
{
    // The slash keeps the match to whole segments: "/chat/7" matches, "/chats" does not.
    if (path == QStringLiteral("/chat") || path.startsWith(QStringLiteral("/chat/"))) return BackAction::backgroundApp;
    return BackAction::goToChat;
}

int BackInterceptorRegistry::add(Interceptor interceptor)
{
    // Tokens only count up, so pages can be removed in any order.
    const int token = next_++;
    interceptors_.emplace_back(token, std::move(interceptor));
    return token;
}

void BackInterceptorRegistry::remove(int token)
{
    std::erase_if(interceptors_, [token](const auto& entry) { return entry.first == token; });
}

bool BackInterceptorRegistry::handleBack() const
{
    if (interceptors_.empty()) return false;
    return interceptors_.back().second();
}
