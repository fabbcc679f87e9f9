/*
 * Writes and reads the marker lines that turn an ordinary message into an ask or a reply. Building
 * goes from the marker's fields to name=value pairs and then to one line of text. Reading finds
 * the marker lines by pattern, splits their fields and takes the first line that passes the
 * checks. For a card, the markers are then stripped and the remaining text is cut into title, body
 * and note, either by the marker's line count or by blank lines. Unreadable input yields nullopt
 * or a default.
 */
#include "app/core/models/agent_ask.h"

#include "platform/ids/ids.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QRegularExpression>

#include <limits>

namespace {

// White space as the marker protocol's writers understand it (ECMAScript \s).
#define ASK_SPACE R"([\t\n\x{0B}\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF}])"

// The patterns and hasAskMarker spell these labels out themselves, so a renamed label has to
// change there too.
const QString kAskLabel = QStringLiteral("halvorn:ask");
const QString kReplyLabel = QStringLiteral("halvorn:ask-reply");

bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A)
        || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

QString trim(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.mid(b, e - b);
}

const QRegularExpression& markerLinePattern()
{
    // (*ANYCRLF) lets ^ and $ accept CR, LF and CRLF line ends. The field text stops at the first
    // ")" and only blanks may follow, so a value containing ")" keeps the line from matching.
    static const QRegularExpression re(QStringLiteral(R"((*ANYCRLF)^\[(halvorn:ask(?:-reply)?)\]:[ \t]*#[ \t]*\(([^)]*)\)[ \t]*$)"),
                                       QRegularExpression::MultilineOption);
    return re;
}

struct MarkerLine {
    QString label;
    QString fieldText;
};

QList<MarkerLine> markerLines(const QString& text)
{
    QList<MarkerLine> out;
    auto it = markerLinePattern().globalMatch(text);
    while (it.hasNext()) {
        auto m = it.next();
        out.push_back({m.captured(1), m.captured(2)});
    }
    return out;
}

using Fields = QList<QPair<QString, QString>>;

// nullopt when the field text does not start with the version token.
std::optional<QHash<QString, QString>> parseFields(const QString& fieldText)
{
    static const QRegularExpression spaces(QStringLiteral(ASK_SPACE "+"));
    const QStringList tokens = trim(fieldText).split(spaces);
    if (tokens.isEmpty() || tokens.first() != u"v1") return std::nullopt;
    QHash<QString, QString> fields;
    for (qsizetype i = 1; i < tokens.size(); ++i) {
        const qsizetype eq = tokens[i].indexOf(u'=');
        // Skips words without "=" and those with an empty name. The split is at the first "=", so
        // "a=b=c" gives a the value "b=c"; of repeated names the last one wins.
        if (eq <= 0) continue;
        fields.insert(tokens[i].left(eq), tokens[i].mid(eq + 1));
    }
    return fields;
}

// Optional sign, then decimal digits or "0x" and hex digits; nullopt outside 64 bits.
std::optional<int64_t> parseInteger(const QString& raw)
{
    const QString s = trim(raw);
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    int base = 10;
    if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return std::nullopt;
    // The negative range reaches one further than the positive, so "-9223372036854775808" is
    // accepted while the same digits without the sign are not.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        if (digit < 0) return std::nullopt;
        // Tested before multiplying, so value never passes limit. At 922337203685477580 in base 10
        // a further 7 still fits the positive limit, but for 8 the quotient is 922337203685477579
        // and the number is refused.
        if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    // 2^63 has no positive int64_t counterpart to negate, hence the separate case for the minimum.
    if (negative) return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
    return static_cast<int64_t>(value);
}

std::optional<AskKind> askKindFromName(const QString& name)
{
    if (name == u"permission") return AskKind::permission;
    if (name == u"choice") return AskKind::choice;
    return std::nullopt;
}

std::chrono::seconds readTtl(const QHash<QString, QString>& fields)
{
    auto it = fields.constFind(QStringLiteral("ttl"));
    if (it == fields.cend()) return kDefaultAskTtl;
    const auto seconds = parseInteger(*it);
    // The bound applies to both signs; zero and negative lifetimes within it are kept, giving a
    // deadline at or before the emission time.
    if (!seconds || *seconds > kMaxAskTtl.count() || *seconds < -kMaxAskTtl.count()) return kDefaultAskTtl;
    return std::chrono::seconds(*seconds);
}

std::set<int64_t> readDanger(const QHash<QString, QString>& fields)
{
    std::set<int64_t> out;
    auto it = fields.constFind(QStringLiteral("danger"));
    if (it == fields.cend()) return out;
    for (const QString& piece : it->split(u',')) {
        // Options are numbered from 1 in the text and from 0 in memory: "1,3" becomes {0, 2}.
        // Unreadable pieces and numbers below 1 are dropped without rejecting the rest.
        if (auto n = parseInteger(piece); n && *n >= 1) out.insert(*n - 1);
    }
    return out;
}

// Values are written unescaped, so they must hold no white space or ")", or the line will not read
// back the same.
QString markerLine(const QString& label, const Fields& fields)
{
    QString out = QStringLiteral("[") + label + QStringLiteral("]: # (v1");
    for (const auto& [name, value] : fields) out += u' ' + name + u'=' + value;
    return out + u')';
}

QStringList blocksOf(const QString& text)
{
    static const QRegularExpression blankLines(QStringLiteral("\n" ASK_SPACE "*\n"));
    QStringList out;
    for (const QString& block : text.split(blankLines)) {
        QString t = trim(block);
        if (!t.isEmpty()) out.push_back(t);
    }
    return out;
}

struct CardParts {
    QString title;
    QStringList bodyLines;
    std::optional<QString> note;
};

std::optional<CardParts> partsByCount(const QString& text, int64_t n)
{
    const QStringList lines = text.split(u'\n');
    const int64_t count = lines.size();
    // Expected lines: title, blank, n body lines, blank, then the tail. For n = 3 the tail starts
    // at index 6, so at least 7 lines are needed. Comparing with count - 4 avoids overflow for a
    // huge n, and testing it first keeps the indexes below in range.
    if (n > count - 4 || !trim(lines[1]).isEmpty()) return std::nullopt;
    if (!trim(lines[n + 2]).isEmpty()) return std::nullopt;
    const QStringList blocks = blocksOf(lines.mid(n + 3).join(u'\n'));
    if (blocks.size() != 1 && blocks.size() != 2) return std::nullopt;
    CardParts parts{lines[0], lines.mid(2, n), std::nullopt};
    // The tail's last block is required but not kept; a block before it is the note.
    if (blocks.size() == 2) parts.note = blocks[0];
    return parts;
}

// Used when the marker gives no line count. The body must be a single block here, because a blank
// line inside it would shift the blocks after it or push their number past 4. Only the first line
// of the title block is kept.
std::optional<CardParts> partsByBlocks(const QString& text)
{
    const QStringList blocks = blocksOf(text);
    if (blocks.size() != 3 && blocks.size() != 4) return std::nullopt;
    CardParts parts{blocks[0].split(u'\n').first(), blocks[1].split(u'\n'), std::nullopt};
    if (blocks.size() == 4) parts.note = blocks[2];
    return parts;
}

QStringList optionsOf(const QStringList& bodyLines)
{
    static const QRegularExpression numbered(QStringLiteral(R"(^([0-9]+)\.)" ASK_SPACE R"(+([^\r\n\x{2028}\x{2029}]*)\z)"));
    QStringList out;
    for (const QString& line : bodyLines) {
        const auto m = numbered.match(trim(line));
        // One line that is not numbered voids the whole list, so options match the body lines one
        // to one. The numbers themselves are not compared: "2. Yes" as the first line still
        // becomes option 0.
        if (!m.hasMatch()) return {};
        out.push_back(trim(m.captured(2)));
    }
    return out;
}

} // namespace

QString toString(AskKind kind)
{
    return QStringLiteral("AskKind.") + askKindName(kind);
}

QString askKindName(AskKind kind)
{
    return kind == AskKind::choice ? QStringLiteral("choice") : QStringLiteral("permission");
}

int64_t AskMarker::deadlineMs(int64_t emittedAtMs) const
{
    const int64_t ttlMs = std::chrono::duration_cast<std::chrono::milliseconds>(ttl).count();
    int64_t out = 0;
    if (__builtin_add_overflow(emittedAtMs, ttlMs, &out)) {
        // A sum overflows only when both terms have the same sign, so the sign of the lifetime
        // tells which end was passed.
        return ttlMs > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return out;
}

std::optional<AskMarker> parseAskMarker(const QString& text)
{
    for (const MarkerLine& line : markerLines(text)) {
        if (line.label != kAskLabel) continue;
        const auto fields = parseFields(line.fieldText);
        if (!fields) continue;
        const QString id = fields->value(QStringLiteral("id"));
        const auto kind = askKindFromName(fields->value(QStringLiteral("kind")));
        // A line with no id or an unknown kind is passed over and the search goes on, whereas a
        // bad ttl, danger or line count does not reject the marker.
        if (id.isEmpty() || !kind) continue;

        AskMarker marker{id, *kind, readTtl(*fields), readDanger(*fields), std::nullopt};
        if (auto it = fields->constFind(QStringLiteral("lines")); it != fields->cend()) {
            if (auto n = parseInteger(*it); n && *n >= 1) marker.lines = n;
        }
        return marker;
    }
    return std::nullopt;
}

std::optional<AskReplyMarker> parseAskReplyMarker(const QString& text)
{
    for (const MarkerLine& line : markerLines(text)) {
        if (line.label != kReplyLabel) continue;
        const auto fields = parseFields(line.fieldText);
        if (!fields) continue;
        const QString id = fields->value(QStringLiteral("id"));
        const QString outcome = fields->value(QStringLiteral("outcome"));
        if (!id.isEmpty() && !outcome.isEmpty()) return AskReplyMarker{id, outcome};
    }
    return std::nullopt;
}

QString buildAskMarker(const AskMarkerFields& marker)
{
    Fields fields;
    fields.push_back({QStringLiteral("id"), marker.id});
    fields.push_back({QStringLiteral("ttl"), QString::number(std::chrono::duration_cast<std::chrono::seconds>(marker.ttl).count())});
    fields.push_back({QStringLiteral("kind"), askKindName(marker.kind)});
    if (!marker.dangerOptions.empty()) {
        QStringList numbers;
        // Back to numbering from 1, the reverse of readDanger; the set yields the numbers in
        // ascending order.
        for (int64_t index : marker.dangerOptions) numbers.push_back(QString::number(index + 1));
        fields.push_back({QStringLiteral("danger"), numbers.join(u',')});
    }
    // Written even when 0, which parseAskMarker ignores, so such a card is later split by blank
    // lines.
    fields.push_back({QStringLiteral("lines"), QString::number(marker.lines)});
    return markerLine(kAskLabel, fields);
}

QString buildAskReplyMarker(const QString& id, const QString& outcome)
{
    return markerLine(kReplyLabel, {{QStringLiteral("id"), id}, {QStringLiteral("outcome"), outcome}});
}

QString mintAskId()
{
    return crockfordId(16);
}

bool hasAskMarker(const QString& text)
{
    return text.contains(QStringLiteral("[halvorn:ask"));
}

QString stripAskMarkers(const QString& text)
{
    if (!hasAskMarker(text)) return text;
    // Matches by label and shape only, so markers with unreadable fields are removed as well. The
    // leading \n* takes the blank lines above along: "Hi", a blank line and a marker leave just
    // "Hi".
    static const QRegularExpression marker(
        QStringLiteral(R"((*ANYCRLF)\n*^\[halvorn:ask(?:-reply)?\]:[ \t]*#[ \t]*\([^)]*\)[ \t]*$)"),
        QRegularExpression::MultilineOption);
    QString out = text;
    return trim(out.replace(marker, QString()));
}

std::optional<AskCardContent> parseAskCard(const QString& text)
{
    const auto marker = parseAskMarker(text);
    if (!marker) return std::nullopt;
    // The markers go before any counting, as the line count refers to the text without them.
    const QString body = stripAskMarkers(text);
    // A line count that does not fit gives no card; there is no second try by blocks.
    const auto parts = marker->lines ? partsByCount(body, *marker->lines) : partsByBlocks(body);
    if (!parts) return std::nullopt;
    QStringList options = marker->kind == AskKind::choice ? optionsOf(parts->bodyLines) : QStringList();
    return AskCardContent{*marker, parts->title, parts->bodyLines, parts->note, options};
}

#undef ASK_SPACE
