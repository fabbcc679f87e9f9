#pragma once
// An agent's plain-text memory of its conversations inside its own folder: one JSON line per
// message in monthly shards per conversation, archived media beside them under a size quota,
// recalled messages removed and "/new" boundaries marked. Every store object over one root
// shares one chain of operations and one set of seen ids, so a shard rewrite never races an
// append made through another object.

#include "platform/async/task.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

enum class TranscriptRole { owner, self, other };

struct TranscriptFile {
    QString name;
    // Relative to the conversation folder; absent once evicted or when archiving failed.
    std::optional<QString> path;
    int64_t bytes = 0;
    bool operator==(const TranscriptFile&) const = default;
};

struct TranscriptEntry {
    QString ts;
    QString id;
    QString from;
    QString name;
    TranscriptRole role = TranscriptRole::other;
    QString text;
    QList<TranscriptFile> files;
    bool operator==(const TranscriptEntry&) const = default;
};

class TranscriptStore {
public:
    static constexpr int64_t kDefaultMediaQuota = 2'147'483'648LL;
    static constexpr int kDefaultBudgetChars = 8000;
    static constexpr const char* kBoundaryId = "__new__";

    // workspaceRoot: the agent's folder; the transcripts live under "halvorn/memory/conversations".
    explicit TranscriptStore(const QString& workspaceRoot, int64_t mediaQuota = kDefaultMediaQuota);

    QString root() const;
    QString dirFor(const QString& conversationId) const;
    static QString shardName(const QDateTime& time);
    static QString safeSegment(const QString& text);
    // Now on the clock in force, local time with milliseconds (microseconds when not zero) and offset.
    static QString stamp();
    // The time in its own zone or offset.
    static QString stampOf(const QDateTime& time, int microsecondsPart = 0);

    Task<void> append(QString conversationId, TranscriptEntry entry);
    Task<void> markBoundary(QString conversationId);
    // Oldest first: newest entries up to the budget (the newest always), never past a boundary.
    Task<QList<TranscriptEntry>> recent(QString conversationId, int budgetChars = kDefaultBudgetChars);
    Task<std::optional<QString>> archiveMedia(QString conversationId, QString messageId, QString fileName,
                                              QString sourcePath);
    Task<std::optional<QString>> archiveBytes(QString conversationId, QByteArray bytes, QString id,
                                              QString fileName);
    Task<void> enforceMediaQuota();
    Task<void> deleteEntry(QString conversationId, QString messageId);

    // One shard line; none for a line readers skip.
    static std::optional<TranscriptEntry> parseLine(const QByteArray& line);
    static QByteArray encodeLine(const TranscriptEntry& entry);

    struct Shared;

private:
    QString currentShardPath(const QString& conversationId) const;
    // The ids already in the conversation's current shard or deleted through this store.
    QSet<QString>& seenFor(Shared& shared, const QString& conversationId) const;
    Task<void> markEvicted(QString conversationFolder, QString relativePath);

    QString root_;
    int64_t mediaQuota_;
    std::shared_ptr<Shared> shared_;
};
