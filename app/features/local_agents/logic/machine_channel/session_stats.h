#pragma once
// Figures of a coding session read from its own JSON-lines transcript: first and last activity,
// turns with a usage record, output and context tokens, and its title; and the away report
// composed from them.
//
//   if (auto file = findClaudeTranscript(hostSessionId)) stats = readSessionStats(*file);
//   const std::optional<QString> text = composeSessionReport(entries, copy);

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct MachineChannelReportCopy;

struct SessionStats {
    std::optional<QDateTime> firstActivity;
    std::optional<QDateTime> lastActivity;
    int turns = 0;
    int64_t outputTokens = 0;
    int64_t contextTokens = 0;
    std::optional<QString> title;

    std::optional<int64_t> elapsedMs() const;
};

struct SessionReportEntry {
    QString label;
    std::optional<SessionStats> stats;
};

SessionStats readSessionStats(const QString& file);
// "<home>/.claude/projects/<dir>/<id>.jsonl" of the first project folder that holds it; none
// for an id that is not of the host session id form. Both read the disk: call them off the
// event loop.
std::optional<QString> findClaudeTranscript(const QString& hostSessionId);
bool isActivelyWorking(const std::optional<SessionStats>& stats, const QDateTime& now);
std::optional<QString> composeSessionReport(const QList<SessionReportEntry>& entries, const MachineChannelReportCopy& copy);
