/*
 * Splits a run of text into plain pieces and links for mentions, slash commands and web addresses.
 * applyInlineSyntaxes drives it: it asks each syntax for its next regex match, takes the leftmost
 * and hands it to that syntax's onMatch, which appends a link or falls back to plain text. Since
 * the driver then jumps to the end of the match, onMatch must emit everything from the match that
 * should stay visible. Link targets are strings with a "mention:" or "command:" prefix, or a
 * percent-encoded address. Flattening Markdown for a preview is separate and uses only its own
 * patterns.
 */
#include "app/core/markdown/markdown_syntaxes.h"

#include "app/core/models/message.h"

#include <QUrl>

#include <algorithm>

namespace {

// ASCII only on purpose of the callers' boundary checks: an accented or CJK letter before "@" or
// "/" does not count, so the match after it can still become a link.
bool mdSyntaxIsAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// Joins text to a preceding plain piece, so a rejected match and the text around it end up as one
// piece; empty text adds nothing.
void mdSyntaxAppendText(std::vector<MdInline>& out, const QString& text)
{
    if (text.isEmpty())
        return;
    if (!out.empty() && !out.back().isLink())
        out.back().text += text;
    else
        out.push_back(MdInline{text, {}});
}

const QRegularExpression& mdSyntaxUrlPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"((?:https?|ftp):\/\/(?:[-_a-z0-9]+\.)*(?:[-a-z0-9]+\.[-a-z0-9]+)[^\s<]*[^\s<?!.,:*_~])"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    return re;
}

const QRegularExpression& mdSyntaxWholeUrlPattern()
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(mdSyntaxUrlPattern().pattern()),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

std::unique_ptr<MentionSyntax> MentionSyntax::forMessage(const Message& message)
{
    std::vector<std::pair<QString, QString>> targets;
    for (const Fragment& fragment : message.fragments) {
        const auto* mention = fragment.as<MentionFragment>();
        if (!mention)
            continue;
        const QString name = mention->display.value_or(QString());
        if (name.isEmpty())
            continue;
        // Without a user id the name itself becomes the target. When a display name occurs twice,
        // the later mention replaces the earlier target.
        const QString target = QStringLiteral("mention:") + mention->userId.value_or(name);
        auto same = std::find_if(targets.begin(), targets.end(), [&](const auto& p) { return p.first == name; });
        if (same != targets.end())
            same->second = target;
        else
            targets.emplace_back(name, target);
    }
    return forNames(targets);
}

// Returns null for an empty list, which chatInlineSyntaxes accepts as "no mention syntax".
std::unique_ptr<MentionSyntax> MentionSyntax::forNames(const std::vector<std::pair<QString, QString>>& nameTargets)
{
    if (nameTargets.empty())
        return nullptr;
    auto syntax = std::unique_ptr<MentionSyntax>(new MentionSyntax());
    syntax->targets_ = nameTargets;
    std::vector<QString> names;
    for (const auto& [name, target] : nameTargets)
        names.push_back(name);
    // Regex alternation takes the first alternative that fits, so longer names must come first:
    // with "Ann" before "Ann Lee", the text "@Ann Lee" would link only "@Ann".
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList escaped;
    for (const QString& name : names)
        escaped << QRegularExpression::escape(name);
    syntax->pattern_ = QRegularExpression(QStringLiteral("@(?:") + escaped.join(u'|') + u')',
                                          QRegularExpression::MultilineOption);
    return syntax;
}

void MentionSyntax::onMatch(const QString& source, const QRegularExpressionMatch& match,
                            std::vector<MdInline>& out) const
{
    const qsizetype start = match.capturedStart();
    // A letter or digit right before the "@" keeps it plain, so "bob@ann" is not a mention of
    // "ann".
    if (start > 0 && mdSyntaxIsAsciiAlnum(source.at(start - 1))) {
        mdSyntaxAppendText(out, match.captured());
        return;
    }
    const QString name = match.captured().mid(1);
    QString target = QStringLiteral("mention:") + name;
    for (const auto& [known, value] : targets_) {
        if (known == name)
            target = value;
    }
    out.push_back(MdInline{match.captured(), target});
}

const QRegularExpression& SlashCommandSyntax::pattern() const
{
    // The name is at most 20 characters after the slash. A longer unbroken run of letters has no
    // word boundary at the cut, so it does not match at all. Listed option words that follow
    // become part of the command.
    static const QRegularExpression re(
        QStringLiteral(R"(/[a-z][a-z0-9-]{0,19}\b(?:[ \t]+(?:session|always|allow-once|allow-always)\b)*)"),
        QRegularExpression::MultilineOption);
    return re;
}

void SlashCommandSyntax::onMatch(const QString& source, const QRegularExpressionMatch& match,
                                 std::vector<MdInline>& out) const
{
    const qsizetype start = match.capturedStart();
    const qsizetype end = match.capturedEnd();
    if (start > 0) {
        const QChar before = source.at(start - 1);
        // Together with the check after the match this keeps paths plain: in "/usr/bin", "/usr" is
        // refused for the slash after it and "/bin" for the "r" before it.
        if (mdSyntaxIsAsciiAlnum(before) || QStringView(u"./:\"'\\`").contains(before)) {
            mdSyntaxAppendText(out, match.captured());
            return;
        }
    }
    if (end < source.size() && source.at(end) == u'/') {
        mdSyntaxAppendText(out, match.captured());
        return;
    }
    out.push_back(MdInline{match.captured(), QStringLiteral("command:") + match.captured()});
}

const QRegularExpression& BacktickCommandSyntax::pattern() const
{
    static const QRegularExpression re(
        QStringLiteral(R"(`(/[a-z][a-z0-9-]{0,19}(?:\s+[a-z][a-z0-9-]{0,19}){0,3})`)"),
        QRegularExpression::MultilineOption);
    return re;
}

void BacktickCommandSyntax::onMatch(const QString&, const QRegularExpressionMatch& match,
                                    std::vector<MdInline>& out) const
{
    // Uses the captured group, so the backticks are dropped from both the shown text and the
    // target.
    out.push_back(MdInline{match.captured(1), QStringLiteral("command:") + match.captured(1)});
}

const QRegularExpression& UrlAutolinkSyntax::pattern() const
{
    return mdSyntaxUrlPattern();
}

QString UrlAutolinkSyntax::trimmedAddress(const QString& matched)
{
    QString address = matched;
    // "(see https://a.b/c)": the closing parenthesis belongs to the prose, not the address.
    for (;;) {
        if (address.endsWith(u')') && address.count(u')') > address.count(u'('))
            address.chop(1);
        else if (!address.isEmpty() && QStringView(u"?!.,:*_~").contains(address.back()))
            address.chop(1);
        else
            break;
    }
    if (address.size() != matched.size() && !mdSyntaxWholeUrlPattern().match(address).hasMatch())
        return {};
    return address;
}

void UrlAutolinkSyntax::onMatch(const QString&, const QRegularExpressionMatch& match,
                                std::vector<MdInline>& out) const
{
    const QString matched = match.captured();
    const QString address = trimmedAddress(matched);
    if (address.isEmpty()) {
        mdSyntaxAppendText(out, matched);
        return;
    }
    // Non-ASCII characters become percent escapes, so the Latin-1 conversion loses nothing; the
    // shown text keeps the address as typed.
    const QByteArray encoded = QUrl::toPercentEncoding(address, "!#$&'()*+,/:;=?@~");
    out.push_back(MdInline{address, QString::fromLatin1(encoded)});
    // Puts the trimmed tail back as text; the driver resumes after the full match and would
    // otherwise lose it.
    mdSyntaxAppendText(out, matched.mid(address.size()));
}

// Returns the address as typed, not percent-encoded, and passes over matches that trimming reduces
// to nothing.
std::optional<QString> UrlAutolinkSyntax::firstUrlIn(const QString& text)
{
    static const QRegularExpression single(mdSyntaxUrlPattern().pattern(), QRegularExpression::CaseInsensitiveOption);
    auto it = single.globalMatch(text);
    while (it.hasNext()) {
        const QString address = trimmedAddress(it.next().captured());
        if (!address.isEmpty())
            return address;
    }
    return std::nullopt;
}

bool isMentionHref(const std::optional<QString>& href)
{
    return href && href->startsWith(QLatin1String("mention:"));
}

std::vector<MdInline> applyInlineSyntaxes(const QString& text, const InlineSyntaxList& syntaxes)
{
    std::vector<MdInline> out;
    // The next match of each syntax at or after the current position, found once and kept
    // until the position passes its start, so the text is scanned once per syntax.
    std::vector<QRegularExpressionMatch> next(syntaxes.size());
    std::vector<bool> exhausted(syntaxes.size(), false);
    qsizetype pos = 0;
    while (pos < text.size()) {
        int best = -1;
        for (size_t i = 0; i < syntaxes.size(); ++i) {
            if (exhausted[i])
                continue;
            if (!next[i].hasMatch() || next[i].capturedStart() < pos) {
                next[i] = syntaxes[i]->pattern().match(text, pos);
                if (!next[i].hasMatch()) {
                    exhausted[i] = true;
                    continue;
                }
            }
            // An empty match would not advance the position and could loop forever, so a syntax
            // that yields one is dropped for the rest of this text.
            if (next[i].capturedLength() == 0) {
                exhausted[i] = true;
                continue;
            }
            // The strict comparison lets the syntax earlier in the list win when two matches start
            // at the same place.
            if (best < 0 || next[i].capturedStart() < next[best].capturedStart())
                best = static_cast<int>(i);
        }
        if (best < 0)
            break;
        const QRegularExpressionMatch match = next[best];
        mdSyntaxAppendText(out, text.mid(pos, match.capturedStart() - pos));
        syntaxes[best]->onMatch(text, match, out);
        pos = match.capturedEnd();
    }
    mdSyntaxAppendText(out, text.mid(pos));
    return out;
}

InlineSyntaxList chatInlineSyntaxes(std::unique_ptr<MentionSyntax> mention, bool fromOthers)
{
    InlineSyntaxList list;
    list.push_back(std::make_unique<UrlAutolinkSyntax>());
    if (mention)
        list.push_back(std::move(mention));
    if (fromOthers) {
        list.push_back(std::make_unique<BacktickCommandSyntax>());
        list.push_back(std::make_unique<SlashCommandSyntax>());
    }
    return list;
}

// The order of the replacements matters. Rules go before marks, which would cut "***" to "*";
// images go before links, which would leave the "!" behind; block prefixes go before whitespace,
// because they are found at line starts. For example, "# Hi **you**" followed by a line "- a"
// becomes "Hi you a".
QString flattenMarkdownForPreview(const QString& text)
{
    using RE = QRegularExpression;
    static const RE rule(QStringLiteral(R"(^\s{0,3}(?:-{3,}|\*{3,}|_{3,})\s*$)"), RE::MultilineOption);
    static const RE image(QStringLiteral(R"(!\[([^\]]*)\]\([^)]*\))"));
    static const RE link(QStringLiteral(R"(\[([^\]]+)\]\([^)]*\))"));
    static const RE block(QStringLiteral(R"(^\s{0,3}(?:#{1,6}\s+|>\s?|[-*+]\s+|\d+\.\s+))"), RE::MultilineOption);
    static const RE marks(QStringLiteral(R"(\*\*|__|~~|`)"));
    static const RE space(QStringLiteral(R"(\s+)"));
    QString s = text;
    s.replace(rule, QStringLiteral(" "));
    s.replace(image, QStringLiteral("\\1"));
    s.replace(link, QStringLiteral("\\1"));
    s.replace(block, QString());
    s.replace(marks, QString());
    s.replace(space, QStringLiteral(" "));
    return s.trimmed();
}
