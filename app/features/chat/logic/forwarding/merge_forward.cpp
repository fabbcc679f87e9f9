/*
 * Turns a list of messages into a Markdown transcript and derives the file names that go with it.
 * buildMergeForwardMarkdown writes a title, a bullet list of facts and a rule, then asks
 * mergeEntryBlocks for the paragraphs of each message and the caller's resolver for the sender's
 * name. The small date helpers share one zero-padded format, in local time for message timestamps.
 * The functions keep no state between calls, so the same arguments, locale texts and time zone
 * give the same text.
 */
#include "app/features/chat/logic/forwarding/merge_forward.h"

#include "app/core/stickers/sticker_catalog.h"
#include "app/features/chat/logic/transcript/bubble_content.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

QString mergeTwo(int n)
{
    // Pads to two digits, so 7 becomes "07"; a longer number is not cut.
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString mergeMonthDayTime(const QDateTime& t)
{
    return mergeTwo(t.date().month()) + QLatin1Char('-') + mergeTwo(t.date().day()) + QLatin1Char(' ') +
           mergeTwo(t.time().hour()) + QLatin1Char(':') + mergeTwo(t.time().minute());
}

QString mergeFmtFull(const QDateTime& t)
{
    return QString::number(t.date().year()) + QLatin1Char('-') + mergeMonthDayTime(t);
}

QString mergeFmtEntry(const QDateTime& t, int exportYear)
{
    // Entries from the export's own year leave the year out: exporting in 2025, a message of that
    // year reads "03-07 09:05" and an older one "2024-12-31 23:59".
    return t.date().year() == exportYear ? mergeMonthDayTime(t) : mergeFmtFull(t);
}

QDateTime mergeLocalTime(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

bool mergeForbiddenInName(char32_t c)
{
    return c < 0x20 || c == U'/' || c == U'\\' || c == U':' || c == U'*' || c == U'?' || c == U'"' || c == U'<' ||
           c == U'>' || c == U'|';
}

int64_t mergeWholeSeconds(std::optional<int64_t> durationMs)
{
    // Rounds to the nearest second with halves going up, so 1499 ms gives 1 and 1500 ms gives 2; a
    // missing duration counts as 0.
    return std::llround(static_cast<double>(durationMs.value_or(0)) / 1000.0);
}

QStringList mergeEntryBlocks(const Message& m, const QHash<QString, QStringList>& names, const AppLocalizations& l10n)
{
    // A sticker is replaced by its preview text alone; the fragments that encode it must not show
    // up as body text. For other messages the order is attachment names, voice lines, then text,
    // and an empty result makes the builder skip the message.
    if (StickerCatalog::matchFragments(m.fragments)) return {l10n.stickerPreview()};
    QStringList blocks;
    for (const QString& name : names.value(m.id)) blocks << QLatin1Char('`') + name + QLatin1Char('`');
    for (const Fragment& f : m.fragments)
        if (const auto* media = f.as<MediaFragment>(); media && media->kind == u"audio")
            blocks << l10n.chatMergeForwardVoice(static_cast<int>(mergeWholeSeconds(media->duration)));
    const QString text = textOf(m).trimmed();
    if (!text.isEmpty()) blocks << text;
    return blocks;
}

} // namespace

QString escapeMarkdownInline(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // One pass over the input, so the backslashes added here are not escaped again: "a_b"
        // becomes "a\_b".
        if (c == u'\\' || c == u'`' || c == u'*' || c == u'_' || c == u'[' || c == u']') out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString sanitizeExportFileName(const QString& title)
{
    QString cleaned;
    // Walks code points rather than UTF-16 units, so a character made of a surrogate pair is
    // copied whole. "a/b:c" becomes "a_b_c".
    for (char32_t c : title.toUcs4()) {
        if (mergeForbiddenInName(c)) cleaned += QLatin1Char('_');
        else cleaned += QString::fromUcs4(&c, 1);
    }
    cleaned = cleaned.trimmed();
    // Tested after trimming, so a title of blanks gives "chat", while "//" has already become "__"
    // and stays.
    if (cleaned.isEmpty()) return QStringLiteral("chat");
    const QList<uint> points = cleaned.toUcs4();
    // Cutting the UTF-16 string at 40 could split a surrogate pair, hence the limit on code
    // points.
    if (points.size() > 40) {
        const QList<uint> head = points.mid(0, 40);
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size());
    }
    return cleaned;
}

QString mergeForwardFileName(const QString& title, int64_t msSinceEpoch)
{
    const QDate d = mergeLocalTime(msSinceEpoch).date();
    return sanitizeExportFileName(title) + QLatin1Char('_') + QString::number(d.year()) + QLatin1Char('-') +
           mergeTwo(d.month()) + QLatin1Char('-') + mergeTwo(d.day()) + QStringLiteral(".md");
}

QString mergeForwardArchiveName(const QString& recordFileName)
{
    const qsizetype dot = recordFileName.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts the name, not an extension: "a.md" gives "a.zip", but ".md"
    // gives ".md.zip".
    const QString stem = dot > 0 ? recordFileName.left(dot) : recordFileName;
    return stem + QStringLiteral(".zip");
}

QStringList dedupeAttachmentNames(const QStringList& names)
{
    QStringList out;
    QSet<QString> produced;
    // Output keeps the length and order of the input, so callers can match names by position.
    // "a.txt", "a.txt", "a (2).txt" become "a.txt", "a (2).txt", "a (2) (2).txt", because
    // generated names count as taken too.
    for (const QString& raw : names) {
        QString name = raw.trimmed();
        if (name.isEmpty()) name = QStringLiteral("file");
        if (produced.contains(name)) {
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            const QString stem = dot > 0 ? name.left(dot) : name;
            const QString ext = dot > 0 ? name.mid(dot) : QString();
            for (int n = 2;; ++n) {
                const QString candidate = stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + ext;
                if (!produced.contains(candidate)) {
                    name = candidate;
                    break;
                }
            }
        }
        produced.insert(name);
        out << name;
    }
    return out;
}

bool looksLikeUserId(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^usr_[0-9A-Z]{26}$"));
    return pattern.match(text).hasMatch();
}

QString resolveExportSenderName(bool isGroup, const Message& message, const QString& ownUserId,
                                const QString& ownName, const QString& peerName,
                                const QHash<QString, QString>& resolvedNames)
{
    // The check for an empty own id keeps a message without a sender from passing as the user's
    // own.
    const bool mine = !ownUserId.isEmpty() && message.senderId == ownUserId;
    if (mine && !ownName.isEmpty()) return ownName;
    if (!isGroup && !mine && !peerName.isEmpty()) return peerName;
    const QString resolved = resolvedNames.value(message.senderId);
    if (!resolved.isEmpty()) return resolved;
    // The name carried by the message comes after the resolved one and is refused when it is
    // merely a user id; the last resort is the first 8 characters of the sender id.
    const QString own = message.senderDisplayName.value_or(QString());
    if (!own.isEmpty() && !looksLikeUserId(own)) return own;
    return message.senderId.left(8);
}

QString buildMergeForwardMarkdown(const QHash<QString, QStringList>& attachmentNames, const QString& chatLine,
                                  const QString& title, const QDateTime& exportTime, const AppLocalizations& l10n,
                                  const QList<Message>& messages, const ExportSenderResolver& senderName)
{
    QString out;
    out += QStringLiteral("# ") + escapeMarkdownInline(title) + QLatin1Char('\n');
    out += QLatin1Char('\n');
    out += QStringLiteral("- ") + l10n.chatMergeForwardMetaChat(escapeMarkdownInline(chatLine)) + QLatin1Char('\n');
    QString timeLine;
    if (!messages.isEmpty()) {
        // The time range is read from the two ends of the list, so messages must arrive in
        // chronological order.
        const QString first = mergeFmtFull(mergeLocalTime(messages.first().emittedAt));
        const QString last = mergeFmtFull(mergeLocalTime(messages.last().emittedAt));
        // Compared as formatted text, so messages within the same minute show a single time.
        timeLine = first == last ? l10n.chatMergeForwardMetaTimeSingle(first) : l10n.chatMergeForwardMetaTime(first, last);
    } else {
        timeLine = l10n.chatMergeForwardMetaTimeSingle(QString());
    }
    out += QStringLiteral("- ") + timeLine + QLatin1Char('\n');
    out += QStringLiteral("- ") + l10n.chatMergeForwardMetaCount(static_cast<int>(messages.size())) + QLatin1Char('\n');
    out += QStringLiteral("- ") + l10n.chatMergeForwardMetaExported(mergeFmtFull(exportTime)) + QLatin1Char('\n');
    out += QLatin1Char('\n');
    out += QStringLiteral("---\n");
    const int exportYear = exportTime.date().year();
    for (const Message& m : messages) {
        const QStringList blocks = mergeEntryBlocks(m, attachmentNames, l10n);
        // A message with nothing to show gets no heading, though the count above still includes
        // it.
        if (blocks.isEmpty()) continue;
        out += QLatin1Char('\n');
        out += QStringLiteral("**") + escapeMarkdownInline(senderName(m)) + QStringLiteral("**  ") +
               mergeFmtEntry(mergeLocalTime(m.emittedAt), exportYear) + QLatin1Char('\n');
        out += QLatin1Char('\n');
        // The blank line between blocks keeps them separate Markdown paragraphs.
        out += blocks.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
    }
    return out;
}
