#pragma once
// The coding sessions that registered over the loopback service: a stable short id per process,
// folder and scope, last-seen times, and which of them are still alive (seen within 30 min)
// and live (their process still runs).
//
//   const QString id = presence.registerSession(cwd, host, hostSessionId, pid, scope);
//   QList<PresentSession> now = co_await presence.live(scope);

#include "platform/async/task.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct PresentSession {
    QString id;
    int64_t pid = 0;
    QString cwd;
    std::optional<QString> hostSessionId;
    std::optional<QString> host;
    QString scope;
    QDateTime lastSeen;

    // The last non-empty segment of the folder, or the folder itself.
    QString label() const;
};

class SessionPresence {
public:
    static constexpr int64_t kTtlMs = 1'800'000;
    using IsRunning = std::function<Task<bool>(QString pid)>;

    explicit SessionPresence(IsRunning isRunning);

    QString registerSession(const QString& cwd, const std::optional<QString>& host,
                            const std::optional<QString>& hostSessionId, int64_t pid, const QString& scope);
    bool touch(const QString& id);
    std::optional<QString> scopeOf(const QString& id) const;
    std::optional<PresentSession> byId(const QString& id) const;
    QList<PresentSession> alive();
    // Alive sessions whose process runs, of the scope when one is given.
    Task<QList<PresentSession>> live(std::optional<QString> scope = std::nullopt);

    const std::vector<PresentSession>& sessions() const { return sessions_; }

    // FNV-1a over the UTF-16 units of the key, written as 8 letters of the 32-letter alphabet.
    static QString stableId(const QString& key);

private:
    IsRunning isRunning_;
    std::vector<PresentSession> sessions_; // registration order
};

// "#" and the first 4 characters of the id; empty for an empty id.
QString sessionShortCode(const QString& sessionId);
// A session's title, read from its transcript off the event loop; none when it has none.
using SessionTitleReader = std::function<Task<std::optional<QString>>(PresentSession)>;
// One label per session; shared labels get the title or the short code. Titles are read only
// for the sessions that share a label.
Task<QStringList> disambiguateSessionLabels(QList<PresentSession> sessions, SessionTitleReader titleOf);
// Whether a coding tool's own session id may be handed on: a letter or digit, then letters,
// digits, "-" and "_", at most 128 in all. Anything else could read as a program option or
// step out of a folder, so it names no session.
bool isHostSessionIdForm(const QString& id);
// Control characters to spaces, runs of white space collapsed, trimmed, at most 48 characters.
std::optional<QString> sanitizeMachineChannelName(const QString& name);
// The last non-empty segment of a path split at "/" and "\", or the path itself.
QString projectLabelOf(const QString& path);
