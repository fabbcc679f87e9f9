/*
 * Builds the text of a transcript export from the local message database. exportOwnerTranscript()
 * selects the rows and turns each message into one line, and renderTranscriptExport() puts those
 * lines under the header comment. The small checks here bound the day count, the conversation id
 * and the title before they reach the query, the file name or the header. Nothing is written to
 * disk here; the caller does that.
 */
#include "app/features/local_agents/logic/machine_channel/machine_transcript_export.h"

#include "app/core/models/fragment.h"
#include "app/core/text/message_preview.h"
#include "platform/sqlite/database.h"
#include "platform/time/clock.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

QString transcriptOneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// The stored body must be a JSON array of fragments. Anything else gives an empty preview, which
// the export shows as "(empty)".
QString transcriptPreviewOf(const QString& bodyJson)
{
    const std::optional<Json> body = json::tryParse(bodyJson.toStdString());
    if (!body || !body->is_array()) return QString();
    std::vector<Fragment> fragments;
    for (const Json& item : *body) {
        if (!item.is_object()) continue;
        try {
            fragments.push_back(Fragment::fromJson(item));
        } catch (const std::exception&) {
            // A part of an unknown shape only costs itself.
        }
    }
    return previewFromFragments(fragments);
}

} // namespace

bool isMachineConversationId(const QString& id)
{
    // \z matches only at the very end, whereas $ would also accept a trailing line break. With no
    // dot or slash allowed, the id cannot lead a file name into another folder.
    static const QRegularExpression pattern(QStringLiteral("\\Acnv_[A-Za-z0-9_-]+\\z"));
    return pattern.match(id).hasMatch();
}

// Examples: 0.4 rounds to 0 and becomes 1, 2.5 becomes 3, 200 becomes 90, and the string "30"
// gives 7.
int transcriptDaysOf(const Json* value)
{
    if (!value || !value->is_number()) return 7;
    const double d = value->get<double>();
    // NaN would pass through clamp unchanged, and casting it to int is undefined.
    if (!std::isfinite(d)) return 7;
    return int(std::clamp(std::round(d), 1.0, 90.0));
}

// One pass is not enough: "-->>" becomes "-->" and only the second pass leaves "--".
QString transcriptHeadSafe(const QString& text)
{
    QString t = transcriptOneLine(text);
    while (t.contains(QStringLiteral("-->"))) t.replace(QStringLiteral("-->"), QStringLiteral("--"));
    return t;
}

// Inserts the id as it is, so it must have passed isMachineConversationId() first.
QString transcriptFileName(const QString& conversation, const QDateTime& now)
{
    return conversation + QLatin1Char('-') + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".md");
}

QString renderTranscriptExport(const OwnerTranscriptExport& e, const QString& conversation, int days,
                               const QDateTime& exportedAt)
{
    QStringList out;
    // Only the title needs transcriptHeadSafe(): a checked id cannot contain ">" and so cannot
    // close the comment.
    out << QStringLiteral("<!-- Halvorn transcript export · ") + transcriptHeadSafe(e.title) + QStringLiteral(" (") +
               conversation + QStringLiteral(") · last ") + QString::number(days) + QStringLiteral(" day") +
               (days == 1 ? QString() : QStringLiteral("s"));
    // Qt prints no offset for a plain local time in ISODate; the conversion to a fixed offset
    // makes it appear.
    out << QStringLiteral("     Exported ") + exportedAt.toLocalTime().toOffsetFromUtc(exportedAt.toLocalTime().offsetFromUtc()).toString(Qt::ISODate) +
               QStringLiteral(" with your partner's approval, for prompt-tuning work.");
    out << QStringLiteral("     Privacy boundary: what you read here stays in this work — never quote it or carry");
    out << QStringLiteral("     private detail into other conversations. -->");
    out << QString();
    if (e.capped) {
        // The number is spelled out, so it must change together with kTranscriptMaxMessages.
        out << QStringLiteral("(Only the most recent 2000 messages of this window are included — the conversation has more.)");
        out << QString();
    }
    if (e.lines.isEmpty())
        out << QStringLiteral("(No messages in this window.)");
    else
        out << e.lines;
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

Task<OwnerTranscriptExport> exportOwnerTranscript(Database& db, QString conversation, QString title, int days)
{
    // Widened before multiplying, since 90 days are 7,776,000,000 ms, more than a 32-bit int
    // holds.
    const int64_t since = Clock::current().nowMs() - int64_t(days) * 86'400'000;
    // Newest first, so the limit cuts off the oldest messages. One extra row is asked for to
    // detect a cut: 2001 rows mean capped, exactly 2000 do not.
    Task<std::vector<SqlRow>> selecting = db.select(
        QStringLiteral("SELECT sender_id, sender_display_name, emitted_at, body_json FROM messages "
                       "WHERE chat_id = ? AND emitted_at >= ? ORDER BY emitted_at DESC, id DESC LIMIT ?"),
        {SqlValue(conversation), SqlValue(int64_t(since)), SqlValue(int64_t(kTranscriptMaxMessages + 1))});
    std::vector<SqlRow> rows = co_await selecting;
    OwnerTranscriptExport e;
    e.title = title;
    if (int(rows.size()) > kTranscriptMaxMessages) {
        e.capped = true;
        // Must come before the reversal, while the surplus row, the oldest, is still last.
        rows.erase(rows.begin() + kTranscriptMaxMessages, rows.end());
    }
    std::reverse(rows.begin(), rows.end());
    for (const SqlRow& row : rows) {
        const QString display = row.readNullable<QString>(QStringLiteral("sender_display_name")).value_or(QString());
        const QString sender = display.isEmpty() ? row.read<QString>(QStringLiteral("sender_id")) : display;
        QString preview = transcriptPreviewOf(row.read<QString>(QStringLiteral("body_json")));
        if (preview.isEmpty()) preview = QStringLiteral("(empty)");
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(row.read<int64_t>(QStringLiteral("emitted_at"))).toLocalTime();
        // Name and preview are both flattened, so a line break in either cannot start what looks
        // like another message.
        e.lines << QLatin1Char('[') + at.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral("] ") +
                       transcriptOneLine(sender) + QStringLiteral(": ") + transcriptOneLine(preview);
    }
    co_return e;
}
