#pragma once
// What a return to the foreground must repair, and what a back event does: pure rules, so
// the root applies them and tests table them.

#include "app/core/network/ws/ws_conn_status.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct ResumeActions {
    bool reconnect = false;
    bool resyncPresence = true;
    bool reloadLists = false;
    bool markActiveChatRead = false;
    bool operator==(const ResumeActions&) const = default;
};

// Two resumes less than this apart mark the open conversation read once.
inline constexpr int64_t kResumeMarkReadGapMicros = 1'000'000;

// Times are microseconds since the epoch.
ResumeActions decideResumeActions(bool hasActiveChat, std::optional<int64_t> lastResumeMarkReadAtMicros,
                                  int64_t nowMicros, WsConnStatus status);

enum class BackAction { goToChat, backgroundApp };

BackAction decideBackAction(const QString& path);

// Pages that want the back event first; only the most recently added one is asked.
class BackInterceptorRegistry {
public:
    using Interceptor = std::function<bool()>;
    // Returns a token for remove().
    int add(Interceptor interceptor);
    void remove(int token);
    bool handleBack() const;

private:
    std::vector<std::pair<int, Interceptor>> interceptors_;
    int next_ = 1;
};
