/*
 * Turns Markdown source into styled runs whose texts, joined in order, give the source back. The
 * whole text is split at newlines and each line is tried as heading, quote and list item in turn;
 * its prefix is pushed first and the rest goes through one inline pass for bold, code and links.
 * Styles are rebuilt from the palette on each call, so only the compiled patterns outlive it.
 */
#include "app/core/markdown/markdown_highlight.h"

#include "app/core/theme/app_palette.h"

#include <QRegularExpression>

namespace {

// ECMAScript-like: not multi-line, "." stops at line terminators, \s Unicode-aware.
const QRegularExpression& mdHlHeading()
{
    // One to six hashes at the very start, then whitespace: "#tag" and "####### x" do not match,
    // nor does a title that ends in a carriage return.
    static const QRegularExpression re(QStringLiteral(R"(^(#{1,6})(\s+)([^\r\n\x{2028}\x{2029}]*)$)"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression& mdHlQuote()
{
    static const QRegularExpression re(QStringLiteral(R"(^(\s*)(>\s+)([^\r\n\x{2028}\x{2029}]*)$)"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression& mdHlList()
{
    static const QRegularExpression re(QStringLiteral(R"(^(\s*)((?:[-*+]|[0-9]+\.)\s+)([^\r\n\x{2028}\x{2029}]*)$)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression& mdHlInline()
{
    // Groups 1 to 3 are bold, 4 to 6 code, 7 to 12 a link; mdHlInlineRuns relies on these numbers.
    // An address ends at the first closing parenthesis, so "[a](b(c)d)" leaves "d)" outside.
    static const QRegularExpression re(QStringLiteral(
        R"((\*\*)([^*\n]+?)(\*\*)|(`)([^`\n]+?)(`)|(\[)([^\]\n]+?)(\])(\()([^)\n]+?)(\)))"));
    return re;
}

struct MdHlStyles {
    MdHighlightStyle base, heading, quote;
    QColor tertiary, accent, codeFill;

    explicit MdHlStyles(const AppPalette& p)
    {
        base.foreground = p.textPrimary();
        heading = base;
        heading.weight = 700;
        quote = base;
        quote.italic = true;
        quote.foreground = p.textSecondary();
        tertiary = p.textTertiary();
        accent = p.accent();
        codeFill = p.inlineCodeFill();
    }
    // Changes only the colour of its copy, so a heading's hashes stay bold.
    MdHighlightStyle marker(MdHighlightStyle line) const
    {
        line.foreground = tertiary;
        return line;
    }
};

// Drops empty pieces, so callers can push a gap or a group without checking it.
void mdHlPush(std::vector<MdHighlightRun>& out, const QString& text, MdHighlightRole role, const MdHighlightStyle& style)
{
    if (!text.isEmpty())
        out.push_back({text, role, style});
}

// Walks the matches left to right and pushes the text before each in the line's own style, so no
// character is lost: "a **b** c" gives "a ", "**", "b", "**", " c".
void mdHlInlineRuns(std::vector<MdHighlightRun>& out, const QString& text, MdHighlightRole lineRole,
                    const MdHighlightStyle& line, const MdHlStyles& s)
{
    qsizetype pos = 0;
    auto it = mdHlInline().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        mdHlPush(out, text.mid(pos, m.capturedStart() - pos), lineRole, line);
        const MdHighlightStyle marker = s.marker(line);
        // A group that took no part in the match starts at -1, which tells the three syntaxes
        // apart.
        if (m.capturedStart(1) >= 0) {
            MdHighlightStyle bold = line;
            bold.weight = 700;
            mdHlPush(out, m.captured(1), MdHighlightRole::marker, marker);
            mdHlPush(out, m.captured(2), MdHighlightRole::bold, bold);
            mdHlPush(out, m.captured(3), MdHighlightRole::marker, marker);
        } else if (m.capturedStart(4) >= 0) {
            MdHighlightStyle code = line;
            code.monospace = true;
            code.background = s.codeFill;
            // The backticks stay in the code run, so the fill covers them too.
            mdHlPush(out, m.captured(), MdHighlightRole::code, code);
        } else {
            MdHighlightStyle label = line;
            label.foreground = s.accent;
            mdHlPush(out, m.captured(7), MdHighlightRole::marker, marker);
            mdHlPush(out, m.captured(8), MdHighlightRole::linkLabel, label);
            for (int g = 9; g <= 12; ++g)
                mdHlPush(out, m.captured(g), MdHighlightRole::marker, marker);
        }
        pos = m.capturedEnd();
    }
    mdHlPush(out, text.mid(pos), lineRole, line);
}

} // namespace

std::vector<MdHighlightRun> markdownHighlightLine(const QString& line, const AppPalette& palette)
{
    const MdHlStyles s(palette);
    std::vector<MdHighlightRun> out;
    if (const auto h = mdHlHeading().match(line); h.hasMatch()) {
        mdHlPush(out, h.captured(1) + h.captured(2), MdHighlightRole::marker, s.marker(s.heading));
        mdHlInlineRuns(out, h.captured(3), MdHighlightRole::heading, s.heading, s);
    } else if (const auto q = mdHlQuote().match(line); q.hasMatch()) {
        mdHlPush(out, q.captured(1), MdHighlightRole::base, s.base);
        // Built from the base style, so the mark is upright while the quoted text is italic.
        mdHlPush(out, q.captured(2), MdHighlightRole::marker, s.marker(s.base));
        mdHlInlineRuns(out, q.captured(3), MdHighlightRole::quote, s.quote, s);
    } else if (const auto l = mdHlList().match(line); l.hasMatch()) {
        mdHlPush(out, l.captured(1), MdHighlightRole::base, s.base);
        mdHlPush(out, l.captured(2), MdHighlightRole::marker, s.marker(s.base));
        mdHlInlineRuns(out, l.captured(3), MdHighlightRole::base, s.base, s);
    } else {
        mdHlInlineRuns(out, line, MdHighlightRole::base, s.base, s);
    }
    return out;
}

std::vector<MdHighlightRun> markdownHighlightRuns(const QString& text, const AppPalette& palette)
{
    std::vector<MdHighlightRun> out;
    if (text.isEmpty())
        return out;
    const MdHlStyles s(palette);
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only between lines: "a\n" splits into "a" and an empty line, giving the runs "a" and
        // "\n".
        if (i > 0)
            out.push_back({QStringLiteral("\n"), MdHighlightRole::base, s.base});
        auto runs = markdownHighlightLine(lines[i], palette);
        out.insert(out.end(), std::make_move_iterator(runs.begin()), std::make_move_iterator(runs.end()));
    }
    return out;
}
