/*
 * Keeps an in-memory list of the coding sessions on this computer and produces the names shown for
 * them. registerSession() adds or refreshes an entry, touch() keeps it fresh, and alive() and
 * live() remove stale ones as they read, so the list is cleaned up on use and not by a timer. The
 * functions at the end work without that list: they tell sessions with equal labels apart and
 * check or tidy ids and names.
 */
#include "app/features/local_agents/logic/machine_channel/session_presence.h"

#include "platform/time/clock.h"

#include <QHash>
#include <QRegularExpression>

// Splits on both kinds of slash and ignores empty parts, so "/home/me/app/" gives "app". A path
// with no parts, such as "/", is returned as it is.
QString projectLabelOf(const QString& path)
{
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

QString PresentSession::label() const
{
    return projectLabelOf(cwd);
}

SessionPresence::SessionPresence(IsRunning isRunning) : isRunning_(std::move(isRunning)) {}

// FNV-1a over the UTF-16 units, then eight characters of five bits each, so 40 of the 64 bits are
// used. The same key gives the same id after a restart. The alphabet must keep 32 characters to
// match the mask of 31.
QString SessionPresence::stableId(const QString& key)
{
    static constexpr char kAlphabet[] = "0123456789abcdefghjkmnpqrstvwxyz";
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (QChar unit : key) {
        hash ^= unit.unicode();
        hash *= 0x100000001b3ULL;
    }
    QString id;
    for (int i = 0; i < 8; ++i) {
        id.append(QLatin1Char(kAlphabet[hash & 31]));
        hash >>= 5;
    }
    return id;
}

QString SessionPresence::registerSession(const QString& cwd, const std::optional<QString>& host,
                                         const std::optional<QString>& hostSessionId, int64_t pid,
                                         const QString& scope)
{
    const QDateTime now = Clock::current().now();
    for (PresentSession& s : sessions_)
        if (s.pid == pid && s.cwd == cwd && s.scope == scope) {
            s.lastSeen = now;
            return s.id;
        }
    // A process has one entry at most: registering again with another folder or scope replaces the
    // old one and gives a new id.
    std::erase_if(sessions_, [&](const PresentSession& s) { return s.pid == pid; });
    PresentSession session;
    session.id = stableId(QString::number(pid) + QLatin1Char('|') + cwd + QLatin1Char('|') + scope);
    session.pid = pid;
    session.cwd = cwd;
    session.host = host;
    session.hostSessionId = hostSessionId;
    session.scope = scope;
    session.lastSeen = now;
    // Another process whose key hashed alike would otherwise be shadowed.
    std::erase_if(sessions_, [&](const PresentSession& s) { return s.id == session.id; });
    sessions_.push_back(session);
    return session.id;
}

// False tells the caller that the id is unknown, for instance because the entry was dropped, and
// that the session has to register again.
bool SessionPresence::touch(const QString& id)
{
    for (PresentSession& s : sessions_)
        if (s.id == id) {
            s.lastSeen = Clock::current().now();
            return true;
        }
    return false;
}

std::optional<QString> SessionPresence::scopeOf(const QString& id) const
{
    if (auto s = byId(id)) return s->scope;
    return std::nullopt;
}

std::optional<PresentSession> SessionPresence::byId(const QString& id) const
{
    for (const PresentSession& s : sessions_)
        if (s.id == id) return s;
    return std::nullopt;
}

// Removes entries last seen more than kTtlMs ago; one exactly that old stays.
QList<PresentSession> SessionPresence::alive()
{
    const int64_t cutoff = Clock::current().nowMs() - kTtlMs;
    std::erase_if(sessions_, [&](const PresentSession& s) { return s.lastSeen.toMSecsSinceEpoch() < cutoff; });
    return QList<PresentSession>(sessions_.begin(), sessions_.end());
}

// Checks every fresh session, also those of other scopes, and drops the ones whose process is
// gone. The scope only filters the result.
Task<QList<PresentSession>> SessionPresence::live(std::optional<QString> scope)
{
    // A copy, because sessions_ can change while a check is awaited. Removal below goes by id for
    // the same reason.
    const QList<PresentSession> candidates = alive();
    QList<PresentSession> out;
    for (const PresentSession& s : candidates) {
        bool running = false;
        try {
            // Without a callback, or when it throws, the session counts as not running and is
            // dropped.
            if (isRunning_) {
                const QString pid = QString::number(s.pid);
                Task<bool> checking = isRunning_(pid);
                running = co_await checking;
            }
        } catch (const std::exception&) {
            running = false;
        }
        if (!running) {
            const QString id = s.id;
            std::erase_if(sessions_, [&](const PresentSession& p) { return p.id == id; });
            continue;
        }
        if (!scope || s.scope == *scope) out.append(s);
    }
    co_return out;
}

QString sessionShortCode(const QString& sessionId)
{
    if (sessionId.isEmpty()) return {};
    return QLatin1Char('#') + sessionId.left(4);
}

// A label used once stays as it is. Two sessions in folders named "web" become "web · Fix login"
// if a title is found, or else "web #k3m9" from the start of the id.
Task<QStringList> disambiguateSessionLabels(QList<PresentSession> sessions, SessionTitleReader titleOf)
{
    QHash<QString, int> counts;
    for (const PresentSession& s : sessions) ++counts[s.label()];
    QStringList out;
    for (const PresentSession& s : sessions) {
        const QString label = s.label();
        if (counts.value(label) <= 1) {
            out << label;
            continue;
        }
        QString title;
        if (titleOf) {
            Task<std::optional<QString>> reading = titleOf(s);
            title = (co_await reading).value_or(QString()).trimmed();
        }
        if (!title.isEmpty())
            out << label + QStringLiteral(" · ") + title;
        else if (const QString code = sessionShortCode(s.id); !code.isEmpty())
            out << label + QLatin1Char(' ') + code;
        else
            out << label;
    }
    co_return out;
}

bool isHostSessionIdForm(const QString& id)
{
    // The first character must be a letter or digit, so an empty id fails, and so does one
    // beginning with "-" or "_".
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$"));
    return form.match(id).hasMatch();
}

std::optional<QString> sanitizeMachineChannelName(const QString& name)
{
    QString text = name;
    for (QChar& ch : text) {
        const char16_t u = ch.unicode();
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F)) ch = QLatin1Char(' ');
    }
    // Runs after control characters became spaces, so a tab and a line break between two words
    // shrink to one space, and a name made only of them ends up empty.
    text = text.simplified();
    if (text.isEmpty()) return std::nullopt;
    // The cut can fall just after a space, hence the second trim.
    if (text.size() > 48) text = text.left(48).trimmed();
    return text;
}
