#include "app/features/chat/presentation/transcript/bubble_markdown.h"

#include "app/core/markdown/markdown_syntaxes.h"
#include "app/core/markdown/prose_markdown.h"
#include "app/core/theme/app_theme.h"
#include "app/features/chat/presentation/transcript/bubble_markdown_stack.h"

#include <QTextCursor>
#include <QTextFrame>

#include <algorithm>
#include <map>
#include <optional>

namespace {

QTextCharFormat bubbleMarkdownFormat(const AppTextStyle& style, int weight, const QColor& color)
{
    QTextCharFormat f;
    QFont font = style.font();
    font.setWeight(static_cast<QFont::Weight>(weight));
    f.setFont(font);
    f.setForeground(color);
    return f;
}

MarkdownStyle bubbleMarkdownSheet(const AppPalette& palette, bool dark, bool encrypted)
{
    MarkdownStyle s = proseMarkdownStyleSheet(palette);
    const AppTextStyle& body = AppTextStyles::bodyLarge();
    s.base = bubbleMarkdownFormat(body, body.weight, palette.textPrimary());
    s.lineHeightPercent = 140;
    // Starts from an empty format, so a link sets just weight and colour and brings no font family
    // or size from the prose sheet.
    s.link = QTextCharFormat();
    s.link.setFontWeight(500);
    s.link.setForeground(encrypted ? palette.encryptedAccent() : palette.accentDeep());
    s.inlineCode.setBackground(palette.inlineCodeFill());
    s.heading[0] = bubbleMarkdownFormat(AppTextStyles::titleLarge(), AppTextStyles::titleLarge().weight, palette.textPrimary());
    s.heading[1] = bubbleMarkdownFormat(AppTextStyles::titleMedium(), AppTextStyles::titleMedium().weight, palette.textPrimary());
    s.heading[2] = bubbleMarkdownFormat(body, 600, palette.textPrimary());
    const CodeTheme theme = dark ? CodeTheme::atomOneDark : CodeTheme::github;
    s.codeBlockFill = codeThemeBackground(theme);
    s.codeBlockRadius = 8;
    s.codeBlockPadding = 10;
    QFont mono(QStringLiteral("JetBrains Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    s.codeBlockText = QTextCharFormat();
    s.codeBlockText.setFont(mono);
    s.codeBlockText.setForeground(codeThemeForeground(theme));
    return s;
}

// The code's lines from keptLines on (those before it are in the box already).
void bubbleMarkdownInsertCode(QTextCursor& at, const QString& source, const QString& language, const MarkdownStyle& style, bool dark,
                              int keptLines)
{
    const std::shared_ptr<const HighlightedCode> code = highlightCode(codeForCopy(source), language);
    const CodeTheme theme = dark ? CodeTheme::atomOneDark : CodeTheme::github;
    const QString shown = bubbleShownText(code->text, kCodeBlockShownChars);
    int startAt = 0;
    for (int line = 0; line < keptLines; ++line) {
        const qsizetype nl = shown.indexOf(QLatin1Char('\n'), startAt);
        if (nl < 0) return; // no line of it left to show
        startAt = static_cast<int>(nl) + 1;
    }
    // Each line a block of its own: a span across lines is cut at the line breaks. A break is the
    // range's only when it lies inside it; one right after a span ending its line is the next range's.
    const auto insert = [&](int from, int to, const QTextCharFormat& format) {
        from = std::max(from, startAt);
        while (from < to) {
            const int nl = static_cast<int>(shown.indexOf(QLatin1Char('\n'), from));
            const bool breaks = nl >= 0 && nl < to;
            const int end = breaks ? nl : to;
            if (end > from) at.insertText(shown.mid(from, end - from), format);
            if (breaks) insertMarkdownCodeLineBreak(at, style);
            from = breaks ? end + 1 : end;
        }
    };
    int pos = 0;
    for (const CodeSpan& span : code->spans) {
        if (span.start + span.length > shown.size()) break;
        if (span.start > pos) insert(pos, span.start, style.codeBlockText);
        QTextCharFormat f = style.codeBlockText;
        const CodeThemeStyle look = codeThemeStyle(theme, span.cls);
        if (look.color) f.setForeground(*look.color);
        if (look.bold) f.setFontWeight(QFont::Bold);
        if (look.italic) f.setFontItalic(true);
        insert(span.start, span.start + span.length, f);
        pos = span.start + span.length;
    }
    if (pos < shown.size()) insert(pos, static_cast<int>(shown.size()), style.codeBlockText);
}

// Tabs up to tab stops of four, as md4c gives indented code.
QString bubbleMarkdownExpandTabs(const QString& text)
{
    QString out;
    int column = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\t')) {
            // Fills up to the next multiple of four: at column 5 a tab becomes 3 spaces and the
            // next character stands at column 8.
            const int spaces = 4 - column % 4;
            out += QString(spaces, QLatin1Char(' '));
            column += spaces;
        } else {
            out += c;
            column = c == QLatin1Char('\n') ? 0 : column + 1;
        }
    }
    return out;
}

// The contents of the text's fenced blocks as written, tabs included, in order.
std::vector<QString> bubbleMarkdownRawFences(const QString& text)
{
    std::vector<QString> out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines.at(i).trimmed();
        if (!trimmed.startsWith(QLatin1String("```")) && !trimmed.startsWith(QLatin1String("~~~"))) continue;
        const QString fence = trimmed.left(3);
        QString body;
        qsizetype j = i + 1;
        // Only a line starting with the same three characters closes the block, so "~~~" inside a
        // "```" fence is content. Without a closing line the body runs to the end of the text.
        for (; j < lines.size() && !lines.at(j).trimmed().startsWith(fence); ++j) body += lines.at(j) + QLatin1Char('\n');
        out.push_back(body);
        // Leaves i on the closing line, which the loop then steps past; otherwise it would be
        // taken for the opening of another fence.
        i = j;
    }
    return out;
}

// A line of an indented block without its first four columns of indentation; none when the
// line is not indented that far.
std::optional<QString> bubbleMarkdownUnindent(const QString& line)
{
    // Columns are counted, not characters: in "  \tx" two spaces reach column 2 and the tab column
    // 4, leaving "x", while "\t\tx" loses one tab and gives "\tx".
    int column = 0;
    qsizetype i = 0;
    for (; i < line.size() && column < 4; ++i) {
        if (line.at(i) == QLatin1Char(' ')) ++column;
        else if (line.at(i) == QLatin1Char('\t')) column += 4 - column % 4;
        else break;
    }
    if (column < 4) return std::nullopt;
    return line.mid(i);
}

// The contents of the text's indented blocks as written (tabs inside kept), outside fences.
std::vector<QString> bubbleMarkdownRawIndented(const QString& text)
{
    std::vector<QString> out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool inFence = false;
    QStringList run;
    // Ends the current run: empty lines at its end are dropped, and the rest is stored with a
    // final newline. An empty run stores nothing, so calling it repeatedly does no harm.
    auto flush = [&] {
        while (!run.isEmpty() && run.back().isEmpty()) run.removeLast();
        if (!run.isEmpty()) out.push_back(run.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        run.clear();
    };
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~"))) {
            flush();
            inFence = !inFence;
            continue;
        }
        if (inFence) continue;
        // A blank line inside a run is kept, since the block may go on after it; one before any
        // run is ignored. Other lines with too little indentation end the run.
        if (const std::optional<QString> body = bubbleMarkdownUnindent(line)) run << *body;
        else if (trimmed.isEmpty() && !run.isEmpty()) run << QString();
        else flush();
    }
    flush();
    return out;
}

} // namespace

QString bubbleShownText(const QString& text, int limit)
{
    if (text.size() <= limit) return text;
    int cut = limit;
    // With limit 4 and a surrogate pair in units 3 and 4 (counted from 0), the last kept unit
    // would be 3, the pair's first half, so the cut moves back to 3. A non-empty text needs a
    // limit of at least 1 here.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QChar(0x2026);
}

const MarkdownStyle& bubbleMarkdownStyle(const AppPalette& palette, bool dark, bool encrypted)
{
    // Built at most once per palette and variant; a theme switch brings a new palette.
    static const AppPalette* cachedFor = nullptr;
    static std::map<int, MarkdownStyle> sheets;
    // Palettes are compared by address. Clearing the map ends every reference returned for the
    // previous palette, so callers must not hold one across a theme switch; adding another variant
    // leaves existing references valid.
    if (cachedFor != &palette) {
        cachedFor = &palette;
        sheets.clear();
    }
    const int variant = (dark ? 2 : 0) + (encrypted ? 1 : 0);
    auto it = sheets.find(variant);
    if (it == sheets.end()) it = sheets.emplace(variant, bubbleMarkdownSheet(palette, dark, encrypted)).first;
    return it->second;
}

namespace {

// The pre builder that puts highlighted code in and appends each block to codes.
MarkdownPreBuilder bubbleMarkdownPreBuilder(std::vector<BubbleMarkdownCode>& codes, const QString& text, bool dark)
{
    // Only a text with tabs can have a block whose source differs from what md4c hands over.
    std::vector<QString> raw;
    if (text.contains(QLatin1Char('\t'))) {
        raw = bubbleMarkdownRawFences(text);
        for (QString& indented : bubbleMarkdownRawIndented(text)) raw.push_back(std::move(indented));
    }
    return [&codes, raw = std::move(raw), dark](QTextCursor& at, const MdCodeBlock& block, const MarkdownStyle& sheet) {
        QTextFrame* frame = block.boxKept ? at.currentFrame() : insertMarkdownCodeFrame(at, sheet);
        // The fence's first word names the grammar; "language-" alone is no language.
        const QString language = block.info.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        // md4c hands indentation over as spaces (tabs after it as they are); copying gives the
        // tabs as written.
        QString source = block.text;
        const QString expanded = bubbleMarkdownExpandTabs(block.text);
        for (const QString& candidate : raw) {
            if (candidate.contains(QLatin1Char('\t')) && bubbleMarkdownExpandTabs(candidate) == expanded) {
                source = candidate;
                break;
            }
        }
        bubbleMarkdownInsertCode(at, source, language, sheet, dark, block.keptLines);
        codes.push_back({source, frame});
    };
}

// Joins everything besides the text that the kept layout depends on. Mentions add their id and
// display name, so a renamed mention changes the key and forces a new layout.
QString bubbleMarkdownStreamKey(const Message& message, bool isMine, const AppPalette& palette, bool dark)
{
    QString key = QStringLiteral("%1|%2|%3|%4").arg(quintptr(&palette)).arg(dark).arg(isMine).arg(message.isE2eeEncrypted());
    for (const Fragment& f : message.fragments)
        if (const auto* mention = f.as<MentionFragment>()) key += QLatin1Char('|') + mention->userId.value_or(QString()) + QLatin1Char('=') + mention->display.value_or(QString());
    return key;
}

} // namespace

void layOutBubbleMarkdown(QTextDocument& doc, const QString& text, const Message& message, bool isMine,
                          const AppPalette& palette, bool dark, std::vector<BubbleMarkdownCode>& codes)
{
    const MarkdownStyle& style = bubbleMarkdownStyle(palette, dark, message.isE2eeEncrypted());
    const InlineSyntaxList syntaxes = chatInlineSyntaxes(MentionSyntax::forMessage(message), !isMine);
    MarkdownLayoutOptions options;
    // options points at this local list, which therefore has to live until the layout call
    // returns.
    options.syntaxes = &syntaxes;
    options.preBuilder = bubbleMarkdownPreBuilder(codes, text, dark);
    layOutMarkdown(doc, text, style, options);
}

void layOutBubbleMarkdownStreamed(BubbleMarkdownStream& stream, const QString& text, const Message& message, bool isMine,
                                  const AppPalette& palette, bool dark)
{
    const MarkdownStyle& style = bubbleMarkdownStyle(palette, dark, message.isE2eeEncrypted());
    const QString key = bubbleMarkdownStreamKey(message, isMine, palette, dark);
    // Tabs make a block's copied source depend on the fences after it: such texts are laid out whole.
    if (key != stream.key || text.contains(QLatin1Char('\t'))) stream.state = {};
    stream.key = key;
    const InlineSyntaxList syntaxes = chatInlineSyntaxes(MentionSyntax::forMessage(message), !isMine);
    MarkdownLayoutOptions options;
    options.syntaxes = &syntaxes;
    const auto layOutOpen = [&] {
        std::vector<BubbleMarkdownCode> fresh;
        options.preBuilder = bubbleMarkdownPreBuilder(fresh, text, dark);
        // A new document each time: built without a width, it is laid out once, by the row.
        auto doc = std::make_shared<QTextDocument>();
        // Blocks of it stay, or the lines of the code box it starts with but the last.
        if (stream.open.doc && stream.state.keep > 0 && (stream.state.keep > stream.state.first || stream.state.codeTail.block == stream.state.keep))
            doc = stream.open.doc;
        const int firstBefore = stream.state.first;
        const int kept = layOutMarkdownStreamed(*doc, text, style, options, stream.state);
        // A new document after the same settled pieces stands where the last one stood: given that
        // one's lead before it is laid out, the stack need not lay it out a second time.
        if (doc != stream.open.doc && stream.open.doc && stream.state.first > 0 && stream.state.first == firstBefore) {
            const QTextBlockFormat stand = stream.open.doc->begin().blockFormat();
            if (stand.lineHeightType() == QTextBlockFormat::FixedHeight) setMarkdownPieceLead(*doc, stand.lineHeight());
        }
        if (stream.state.first == 0) stream.settled.clear();
        size_t before = 0;
        for (const BubbleMarkdownPiece& piece : stream.settled) before += piece.codes.size();
        if (doc != stream.open.doc) stream.open = BubbleMarkdownPiece{doc};
        stream.open.codes.resize(std::min(stream.open.codes.size(), static_cast<size_t>(std::max<int>(0, kept - static_cast<int>(before)))));
        for (BubbleMarkdownCode& code : fresh) stream.open.codes.push_back(std::move(code));
        stream.open.place = {stream.state.contentFrom, stream.state.base};
        stream.open.measuredFor = stream.open.shownAt = -1;
    };
    // Letters added to the word the open document ends in go into it in place; a table's columns
    // are fitted to them in the same edit, so the table is laid out once.
    const auto extendOpen = [&] {
        if (!stream.open.doc) return false;
        QTextDocument& doc = *stream.open.doc;
        const int at = stream.state.tail.end;
        QTextCursor edit(&doc);
        edit.beginEditBlock();
        const bool extended = extendMarkdownStreamed(doc, text, style, options, stream.state).has_value();
        if (extended) refitBubbleMarkdownTableAt(doc, at);
        edit.endEditBlock();
        if (extended) stream.open.measuredFor = stream.open.shownAt = -1;
        return extended;
    };
    if (!extendOpen()) layOutOpen();
    if (stream.state.settle <= stream.state.first) return;
    // Blocks the text can no longer change go into a document of their own, laid out once.
    BubbleMarkdownPiece piece{std::make_shared<QTextDocument>()};
    options.preBuilder = bubbleMarkdownPreBuilder(piece.codes, text, dark);
    const std::optional<MarkdownPiecePlace> place = layOutMarkdownSettledPiece(*piece.doc, text, style, options, stream.state);
    if (!place) return;
    piece.place = *place;
    stream.settled.push_back(std::move(piece));
    stream.open.doc.reset();
    layOutOpen();
}
