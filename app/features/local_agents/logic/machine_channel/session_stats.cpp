/*
 * Folds a coding session's JSON-lines transcript into a few figures and turns such figures into a
 * plain-text report. findClaudeTranscript maps a session id to a path, readSessionStats reads that
 * file line by line into a SessionStats, and composeSessionReport writes a header, a blank line
 * and one line per entry. A file that cannot be opened gives default stats, which the report
 * prints as an entry without figures.
 */
#include "app/features/local_agents/logic/machine_channel/session_stats.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/l10n/machine_channel_texts.h"
#include "platform/json/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

int64_t usageNumber(const Json& usage, const char* key)
{
    const Json* v = json::find(usage, key);
    return v && v->is_number() ? v->get<int64_t>() : 0;
}

// Blank text counts as none, so a later empty title does not replace an earlier one.
std::optional<QString> nonBlankText(const Json& line, const char* key)
{
    const Json* v = json::find(line, key);
    if (!v || !v->is_string()) return std::nullopt;
    const QString t = QString::fromStdString(v->get<std::string>()).trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

} // namespace

// Both ends follow the order of the file, not the clock; a single timestamped line gives 0.
std::optional<int64_t> SessionStats::elapsedMs() const
{
    if (!firstActivity || !lastActivity) return std::nullopt;
    return firstActivity->msecsTo(*lastActivity);
}

SessionStats readSessionStats(const QString& path)
{
    SessionStats stats;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return stats;
    std::optional<QString> aiTitle;
    std::optional<QString> customTitle;
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine().trimmed();
        if (raw.isEmpty()) continue;
        const std::optional<Json> line = json::tryParse(std::string_view(raw.constData(), size_t(raw.size())));
        // A line that does not parse to an object, such as a last line still being written, is
        // skipped and the rest still counts.
        if (!line || !line->is_object()) continue;
        const Json* type = json::find(*line, "type");
        if (type && type->is_string()) {
            if (*type == "ai-title") {
                if (auto t = nonBlankText(*line, "aiTitle")) aiTitle = t;
            } else if (*type == "custom-title") {
                if (auto t = nonBlankText(*line, "customTitle")) customTitle = t;
            }
        }
        if (const Json* ts = json::find(*line, "timestamp"); ts && ts->is_string()) {
            const QDateTime at = QDateTime::fromString(QString::fromStdString(ts->get<std::string>()), Qt::ISODateWithMs);
            if (at.isValid()) {
                if (!stats.firstActivity) stats.firstActivity = at;
                stats.lastActivity = at;
            }
        }
        const Json* message = json::find(*line, "message");
        if (message && message->is_object()) {
            const Json* usage = json::find(*message, "usage");
            if (usage && usage->is_object()) {
                ++stats.turns;
                // Context is overwritten while output adds up: records with input 10, cache read
                // 1000, cache creation 200, output 50 and then 5, 1210, 90, 70 give 1305 context
                // tokens, 120 output tokens and 2 turns.
                stats.contextTokens = usageNumber(*usage, "input_tokens") + usageNumber(*usage, "cache_read_input_tokens") +
                                      usageNumber(*usage, "cache_creation_input_tokens");
                stats.outputTokens += usageNumber(*usage, "output_tokens");
            }
        }
    }
    // A custom title wins wherever it stands in the file; within each kind the last non-blank one
    // counts.
    stats.title = customTitle ? customTitle : aiTitle;
    return stats;
}

std::optional<QString> findClaudeTranscript(const QString& id)
{
    // The id becomes a file name: one that is not of the id form could step out of the folder.
    if (!isHostSessionIdForm(id)) return std::nullopt;
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = qEnvironmentVariable("USERPROFILE");
    const QDir root(home + QStringLiteral("/.claude/projects"));
    // With an empty home the root would be "/.claude/projects", so that case is refused even if
    // such a folder exists.
    if (home.isEmpty() || !root.exists()) return std::nullopt;
    // Linked folders are left out. The listing is unsorted, so if several folders hold the id, the
    // one listed first wins.
    for (const QFileInfo& entry : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted)) {
        const QString candidate = entry.absoluteFilePath() + QLatin1Char('/') + id + QStringLiteral(".jsonl");
        if (QFileInfo::exists(candidate)) return candidate;
    }
    return std::nullopt;
}

// The limit is ten minutes, inclusive. A last activity later than now gives a negative difference
// and also counts as working.
bool isActivelyWorking(const std::optional<SessionStats>& stats, const QDateTime& now)
{
    return stats && stats->lastActivity && stats->lastActivity->msecsTo(now) <= 600'000;
}

std::optional<QString> composeSessionReport(const QList<SessionReportEntry>& entries, const MachineChannelReportCopy& copy)
{
    if (entries.isEmpty()) return std::nullopt;
    QStringList lines{copy.header(int(entries.size())), QString()};
    for (const SessionReportEntry& e : entries) {
        if (!e.stats || e.stats->turns == 0) {
            lines << copy.noStats(e.label);
            continue;
        }
        const int64_t elapsed = e.stats->elapsedMs().value_or(0);
        // durationWords gets the span times 1000, so in microseconds, while tokenRateText gets
        // milliseconds: 90,000 ms goes in as 90,000,000 and as 90,000.
        lines << copy.line(e.label, copy.durationWords(elapsed * 1000), e.stats->turns,
                           l10n::shortCountText(e.stats->outputTokens), l10n::tokenRateText(e.stats->outputTokens, elapsed),
                           l10n::shortCountText(e.stats->contextTokens));
    }
    return lines.join(QLatin1Char('\n'));
}
