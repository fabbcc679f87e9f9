/*
 * Prepares an agent's reply text for sending: it drops replies that only ask for silence and
 * splits long ones into chunks. The splitter walks the text line by line, gathering lines in one
 * buffer that is flushed to the chunk list when the next line would not fit. An open code fence is
 * remembered across flushes, so a block cut in two is closed in one chunk and reopened in the
 * next.
 */
#include "app/features/local_agents/logic/connection/outbound_chunker.h"

#include <QRegularExpression>

#include <optional>

namespace {

const QRegularExpression& fenceLine()
{
    // Up to three leading whitespace characters are allowed. Group 1 is the whole marker run and
    // group 2 the rest, so "```cpp" gives "```" and "cpp".
    static const QRegularExpression re(QStringLiteral("^\\s{0,3}(`{3,}|~{3,})(.*)$"));
    return re;
}

QString chomp(QString s)
{
    // Only the end is cut, because leading indentation can matter in code.
    qsizetype end = s.size();
    while (end > 0 && s.at(end - 1).isSpace())
        --end;
    s.truncate(end);
    return s;
}

// Use a fresh instance per text, as the buffer and fence state are not reset after a run.
class WireChunker {
public:
    QStringList run(const QString& text)
    {
        for (const QString& line : text.split(QLatin1Char('\n')))
            take(line);
        if (!buffer_.isEmpty()) {
            const QString last = built();
            if (!chomp(last).isEmpty() && last != marker_.value_or(QString()))
                chunks_ << chomp(last);
        }
        return chunks_;
    }

private:
    void take(const QString& line)
    {
        const QRegularExpressionMatch fence = fenceLine().match(line);
        if (fence.hasMatch()) {
            const QString marker = fence.captured(1);
            if (!marker_) {
                // Added before it opens, so a flush on the way never closes a block not yet begun.
                add(line);
                marker_ = marker;
                info_ = fence.captured(2);
                return;
            }
            // A block ends only on the same character in a run at least as long: "````" closes
            // "```", while "~~~" inside it is content.
            if (marker.at(0) == marker_->at(0) && marker.size() >= marker_->size()) {
                add(line);
                marker_.reset();
                info_.clear();
                return;
            }
            add(line);
            return;
        }
        if (line.size() < kOutboundChunkLimit) {
            add(line);
            return;
        }
        QString rest = line;
        while (!rest.isEmpty()) {
            // The extra 1 is the newline that add() puts in between. With 10 characters buffered,
            // the piece gets limit - 11 and fills the buffer exactly, so add() does not flush
            // first.
            const qsizetype room = kOutboundChunkLimit - (buffer_.isEmpty() ? 0 : buffer_.size() + 1);
            if (room <= 0) {
                flush();
                continue;
            }
            const qsizetype take = std::min<qsizetype>(room, rest.size());
            add(rest.left(take));
            rest = rest.mid(take);
            if (!rest.isEmpty())
                flush();
        }
    }

    void add(const QString& line)
    {
        if (!buffer_.isEmpty() && buffer_.size() + 1 + line.size() > kOutboundChunkLimit)
            flush();
        // An empty buffer gets no newline, so blank lines at the start of a chunk outside a fence
        // vanish.
        if (!buffer_.isEmpty())
            buffer_ += QLatin1Char('\n');
        buffer_ += line;
    }

    QString built() const { return marker_ ? buffer_ + QLatin1Char('\n') + *marker_ : buffer_; }

    void flush()
    {
        if (buffer_.isEmpty())
            return;
        chunks_ << chomp(built());
        buffer_.clear();
        // Repeats the opening line, such as "```cpp", so the rest of the block keeps its language.
        if (marker_)
            buffer_ = *marker_ + info_;
    }

    QStringList chunks_;
    QString buffer_;
    std::optional<QString> marker_;
    QString info_;
};

const QRegularExpression& noReplyTag()
{
    // The slash is optional at both ends, so opening, closing and self-closing forms all match.
    static const QRegularExpression re(QStringLiteral("<\\s*/?\\s*halvorn\\s*:\\s*no-reply\\s*/?\\s*>"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& trailingPunctuation()
{
    static const QRegularExpression re(QStringLiteral("[\\s\\.!。！…]+$"));
    return re;
}

bool isNoReplyWord(const QString& text)
{
    static const QStringList words{QStringLiteral("NO_REPLY"), QStringLiteral("NO REPLY"), QStringLiteral("NOREPLY"),
                                   QStringLiteral("SILENT"), QStringLiteral("[SILENT]"),
                                   QStringLiteral("HALVORN:NO-REPLY")};
    QString bare = text;
    // "No reply..." becomes "NO REPLY" and matches; a longer sentence containing the words does
    // not.
    bare.remove(trailingPunctuation());
    return words.contains(bare.trimmed().toUpper());
}

SuppressionCheck silentUnlessAttachments(bool withAttachments)
{
    // With attachments on the triggering message the turn is not silent, but there is no text.
    return withAttachments ? SuppressionCheck{false, QString()} : SuppressionCheck{true, QString()};
}

} // namespace

QStringList chunkForWire(const QString& text)
{
    const QString t = chomp(text);
    if (t.isEmpty())
        return {};
    if (t.size() <= kOutboundChunkLimit)
        return {t};
    return WireChunker().run(t);
}

SuppressionCheck applySuppression(const QString& text, bool withAttachments)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {false, text};
    if (isNoReplyWord(t))
        return silentUnlessAttachments(withAttachments);
    if (!noReplyTag().match(t).hasMatch())
        return {false, text};
    // Text around the tag is still sent, trimmed: "<halvorn:no-reply/> Done" leaves "Done".
    QString left = t;
    left.remove(noReplyTag());
    left = left.trimmed();
    if (left.isEmpty())
        return silentUnlessAttachments(withAttachments);
    return {false, left};
}
