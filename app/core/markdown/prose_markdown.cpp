/*
 * Tests prose for Markdown marks, pulls a stranded emphasis marker back onto the text it closes,
 * and builds the text formats that such prose is drawn with. The public functions do not call one
 * another and share no changing state. Their patterns are function-local statics, built on first
 * use and reused by later calls.
 */
#include "app/core/markdown/prose_markdown.h"

#include "app/core/theme/app_theme.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& proseMarkdownPattern()
{
    // One mark is enough, even unpaired: a single back quote or "2 ** 3" matches. Heading, bullet
    // and number marks need a space after them, so "3. x" matches and "3.5" does not.
    // MultilineOption lets ^ match at each line start, not just at the start of the text.
    static const QRegularExpression re(
        QStringLiteral(R"((\*\*|__|~~|`|\[[^\]]+\]\(|^\s{0,3}#{1,6} |^\s*[-*+] |^\s*\d+\. |^\s*>))"),
        QRegularExpression::MultilineOption);
    return re;
}

const QRegularExpression& proseLoneEmphasisLine()
{
    static const QRegularExpression re(QStringLiteral(R"(^\s{0,3}(\*\*|__|~~)\s*$)"));
    return re;
}

const QRegularExpression& proseFenceLine()
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*(?:```|~~~))"));
    return re;
}

QTextCharFormat proseFormatOf(const AppTextStyle& style, int weight, const QColor& color)
{
    QTextCharFormat f;
    QFont font = style.font();
    font.setWeight(static_cast<QFont::Weight>(weight));
    f.setFont(font);
    f.setForeground(color);
    return f;
}

QTextCharFormat proseWeight(int weight)
{
    QTextCharFormat f;
    f.setFontWeight(weight);
    return f;
}

} // namespace

bool looksLikeMarkdown(const QString& text)
{
    if (text.size() < 2)
        return false;
    return proseMarkdownPattern().match(text).hasMatch();
}

QString normalizeStrandedEmphasis(const QString& text)
{
    if (!text.contains(u'\n'))
        return text;
    QStringList out;
    bool inFence = false;
    for (const QString& line : text.split(u'\n')) {
        if (proseFenceLine().match(line).hasMatch()) {
            inFence = !inFence;
            out << line;
            continue;
        }
        if (inFence) {
            out << line;
            continue;
        }
        const auto lone = proseLoneEmphasisLine().match(line);
        // With no text directly above, on the first line or under a blank one, there is nothing to
        // close and the marker stays where it is.
        if (!lone.hasMatch() || out.isEmpty() || out.back().trimmed().isEmpty()) {
            out << line;
            continue;
        }
        QString& last = out.back();
        // In CommonMark a marker after white space cannot close emphasis, so trailing space goes
        // first: "**bold " followed by "**" becomes "**bold**".
        while (!last.isEmpty() && last.back().isSpace())
            last.chop(1);
        last += lone.captured(1);
    }
    return out.join(u'\n');
}

MarkdownStyle proseMarkdownStyleSheet(const AppPalette& palette)
{
    MarkdownStyle s;
    const AppTextStyle& body = AppTextStyles::bodyMedium();
    s.base = proseFormatOf(body, body.weight, palette.textPrimary());
    s.lineHeightPercent = 160;
    s.strong = proseWeight(600);
    s.emphasis.setFontItalic(true);
    s.strike.setFontStrikeOut(true);
    s.link = proseWeight(500);
    s.link.setForeground(palette.accent());
    s.inlineCode = proseFormatOf(AppTextStyles::bodySmall(), AppTextStyles::bodySmall().weight, palette.textPrimary());
    s.inlineCode.setFontFamilies({QStringLiteral("monospace")});
    s.inlineCode.setBackground(palette.surfaceMuted());
    s.heading[0].setProperty(QTextFormat::FontPixelSize, AppTextStyles::bodyLarge().font().pixelSize());
    s.heading[0].setFontWeight(700);
    s.heading[1] = proseWeight(700);
    s.heading[2] = proseWeight(600);
    for (int i = 3; i < 6; ++i)
        s.heading[i] = proseWeight(600);
    s.headingTop = {8, 8, 4, 4, 4, 4};
    s.headingBottom = {4, 4, 0, 0, 0, 0};
    s.quoteText.setForeground(palette.textSecondary());
    s.quoteFill = palette.surfaceMuted();
    s.quoteLine = palette.divider();
    s.codeBlockFill = palette.surfaceMuted();
    // Must follow the last change to inlineCode, since this copies its font and colour as they are
    // now.
    s.codeBlockText = s.inlineCode;
    s.codeBlockText.clearBackground();
    s.ruleColor = palette.divider();
    s.tableBorder = palette.divider();
    return s;
}
