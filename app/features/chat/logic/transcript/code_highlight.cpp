/*
 * Highlights code blocks with the Source-highlight library and gives colours for the resulting
 * classes. A fence language is resolved to a grammar file, the code is run through it line by
 * line, and the byte ranges the library reports become spans over the UTF-16 display text. Two
 * static stores save work: a cache of finished results, and the line states of the code
 * highlighted last, from which a growing block resumes. Both are unguarded, so highlightCode must
 * not run on two threads at once.
 */
#include "app/features/chat/logic/transcript/code_highlight.h"

#include "platform/log/logger.h"

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/instances.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/sourcehighlighter.h>

#include <QCache>
#include <QHash>

#include <algorithm>
#include <exception>
#include <map>
#include <string>

namespace {

inline constexpr Logger codeHighlightLogger{"code-highlight"};

// The library's element names, as highlight.js names the same things.
const QHash<QString, QString>& codeHighlightClassOfElement()
{
    // Elements missing here get no sink and so no span. Several names may share a class, as type
    // and usertype do, which lets their neighbouring spans join later.
    static const QHash<QString, QString> map = {
        {QStringLiteral("keyword"), QStringLiteral("keyword")},   {QStringLiteral("type"), QStringLiteral("type")},
        {QStringLiteral("usertype"), QStringLiteral("type")},     {QStringLiteral("classname"), QStringLiteral("title")},
        {QStringLiteral("function"), QStringLiteral("title")},    {QStringLiteral("string"), QStringLiteral("string")},
        {QStringLiteral("regexp"), QStringLiteral("regexp")},     {QStringLiteral("specialchar"), QStringLiteral("string")},
        {QStringLiteral("comment"), QStringLiteral("comment")},   {QStringLiteral("todo"), QStringLiteral("comment")},
        {QStringLiteral("preproc"), QStringLiteral("meta")},      {QStringLiteral("number"), QStringLiteral("number")},
        {QStringLiteral("variable"), QStringLiteral("variable")}, {QStringLiteral("label"), QStringLiteral("symbol")},
        {QStringLiteral("url"), QStringLiteral("link")},          {QStringLiteral("property"), QStringLiteral("attr")},
        {QStringLiteral("attribute"), QStringLiteral("attr")},    {QStringLiteral("value"), QStringLiteral("string")},
        {QStringLiteral("selector"), QStringLiteral("selector-tag")}, {QStringLiteral("builtin"), QStringLiteral("built_in")},
    };
    return map;
}

// Start and length count UTF-8 bytes within one line, not characters of the whole text.
struct CodeHighlightByteSpan {
    int start;
    int length;
    QString cls;
};

// Collects instead of printing: there is one sink per element name, and all of them append to the
// same vector, which must outlive them.
class CodeHighlightSink : public srchilite::Formatter {
public:
    CodeHighlightSink(QString cls, std::vector<CodeHighlightByteSpan>& out) : cls_(std::move(cls)), out_(out) {}
    void format(const std::string& s, const srchilite::FormatterParams* params) override
    {
        if (params && params->start >= 0 && !s.empty())
            out_.push_back({params->start, static_cast<int>(s.size()), cls_});
    }

private:
    QString cls_;
    std::vector<CodeHighlightByteSpan>& out_;
};

class CodeHighlightPlain : public srchilite::Formatter {
public:
    void format(const std::string&, const srchilite::FormatterParams*) override {}
};

// Offsets of a UTF-8 line's bytes in its UTF-16 text.
std::vector<int> codeHighlightUtf16Offsets(const std::string& line)
{
    // One entry more than there are bytes, so the end of a span at the end of the line can be
    // looked up too. For "a", an emoji of four bytes and "b" the result is 0, 1, 1, 1, 1, 3, 4.
    std::vector<int> offsets(line.size() + 1, 0);
    int units = 0;
    size_t i = 0;
    while (i < line.size()) {
        const auto c = static_cast<unsigned char>(line[i]);
        // The lead byte gives the length of the sequence; a byte that cannot lead one counts as a
        // single unit.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the line is taken byte by byte, which keeps the writes
        // below inside the vector.
        if (i + len > line.size()) len = 1;
        for (size_t k = 0; k < len; ++k) offsets[i + k] = units;
        // Four-byte sequences are the ones that need a surrogate pair in UTF-16.
        units += len == 4 ? 2 : 1;
        i += len;
    }
    offsets[line.size()] = units;
    return offsets;
}

// Where the grammar stood after each finished line of the code highlighted last: a line's
// highlighting depends on the state before it and itself alone, so a code that goes on from those
// lines (a streamed block) is highlighted from its first changed line.
struct CodeHighlightLineEnd {
    int next = 0; // where the next line starts
    srchilite::HighlightStatePtr state;
    // A copy of the stack's contents, because the highlighter goes on changing its own while later
    // lines run.
    srchilite::HighlightStateStack stack;
    // How many of the result's spans existed at this line's end, so that the spans of a shared
    // beginning can be taken as a prefix.
    size_t spans = 0;
};
struct CodeHighlightLast {
    QString grammar;
    QString text;
    // Holds only lines closed by a newline; the open last line may still grow and is highlighted
    // again each time.
    std::vector<CodeHighlightLineEnd> lines;
    std::vector<CodeSpan> spans;
};

CodeHighlightLast& codeHighlightLast()
{
    // One slot for all blocks: highlighting another code in between replaces it, and the next call
    // can reuse only what it shares with that code.
    static CodeHighlightLast last;
    return last;
}

void highlightCodeWithGrammar(HighlightedCode& result, const QString& grammarFile)
{
    // Declared before the formatters, whose sinks refer to it, so it is destroyed after them.
    std::vector<CodeHighlightByteSpan> lineSpans;
    srchilite::FormatterManager formatters(srchilite::FormatterPtr(new CodeHighlightPlain));
    for (auto it = codeHighlightClassOfElement().cbegin(); it != codeHighlightClassOfElement().cend(); ++it)
        formatters.addFormatter(it.key().toStdString(), srchilite::FormatterPtr(new CodeHighlightSink(it.value(), lineSpans)));
    srchilite::SourceHighlighter highlighter(
        srchilite::Instances::getLangDefManager()->getHighlightState(grammarFile.toStdString()));
    highlighter.setFormatterManager(&formatters);
    srchilite::FormatterParams params;
    highlighter.setFormatterParams(&params);
    // Parts are to arrive one by one with their own start; touching parts of one class are joined
    // further down.
    highlighter.setOptimize(false);

    const QString& text = result.text;
    CodeHighlightLast& last = codeHighlightLast();
    std::vector<CodeHighlightLineEnd> lines;
    int lineStart = 0;
    if (last.grammar == grammarFile) {
        // The last finished line the two codes share.
        const auto differ = std::mismatch(text.cbegin(), text.cend(), last.text.cbegin(), last.text.cend()).first;
        // Length of the common beginning of both texts, in UTF-16 units.
        const auto same = static_cast<int>(differ - text.cbegin());
        // A line is shared only if its newline is too. With "ab\ncd\nef" before and "ab\ncx" now,
        // the lines end at 3 and 6 and the texts agree for 4 units, so one line is shared and work
        // resumes at 3.
        size_t shared = 0;
        while (shared < last.lines.size() && last.lines[shared].next <= same) ++shared;
        if (shared > 0) {
            const CodeHighlightLineEnd& at = last.lines[shared - 1];
            // State and stack belong together: a line inside a block comment, for instance, is
            // only read rightly with the nesting that led to it.
            highlighter.setCurrentState(at.state);
            *highlighter.getStateStack() = at.stack;
            result.spans.assign(last.spans.begin(), last.spans.begin() + static_cast<std::ptrdiff_t>(at.spans));
            // The index of the shared line's newline, the same value the loop below would have
            // set.
            result.highlightedChars = at.next - 1;
            lineStart = at.next;
            lines.assign(last.lines.begin(), last.lines.begin() + static_cast<std::ptrdiff_t>(shared));
        }
    }
    // Cleared only after the shared part has been copied out. If the grammar throws midway, the
    // slot stays empty and the next call starts from the beginning.
    last = {}; // until this code is highlighted through
    // The equal case matters for text that ends in a newline: "a\n" has a last, empty line at 2,
    // and that pass brings highlightedChars up to the full length.
    while (lineStart <= text.size()) {
        int lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0) lineEnd = text.size();
        // The budget is tested against the end of the line, so highlighting stops between lines
        // and never within one.
        if (lineEnd > kCodeHighlightBudgetChars) break;
        const QString line = text.mid(lineStart, lineEnd - lineStart);
        // An overlong line gets no spans and leaves the grammar state as it was, yet it still
        // counts as done below.
        if (line.size() <= kCodeHighlightMaxLineChars) {
            const std::string bytes = line.toStdString();
            lineSpans.clear();
            // Starts over for each line, because the offsets are looked up in that line's own
            // table.
            params.start = 0;
            highlighter.highlightParagraph(bytes);
            const std::vector<int> offsets = codeHighlightUtf16Offsets(bytes);
            for (const CodeHighlightByteSpan& s : lineSpans) {
                // Clamped to the line, so the table lookups below stay in range.
                const size_t end = std::min(bytes.size(), static_cast<size_t>(s.start + s.length));
                if (static_cast<size_t>(s.start) >= end) continue;
                // From bytes in the line to units in the text: in "é=1" starting at 10, the digit
                // is byte 3 and unit 2, so its span starts at 12.
                const int from = lineStart + offsets[s.start];
                const int length = offsets[end] - offsets[s.start];
                // Joins touching spans of one class. Spans of two lines never touch, as the
                // newline lies between them, so the span counts stored per line stay right.
                if (!result.spans.empty() && result.spans.back().cls == s.cls
                    && result.spans.back().start + result.spans.back().length == from)
                    result.spans.back().length += length;
                else
                    result.spans.push_back({from, length, s.cls});
            }
        }
        result.highlightedChars = lineEnd;
        lineStart = lineEnd + 1;
        if (lineEnd < text.size())
            lines.push_back({lineStart, highlighter.getCurrentState(), *highlighter.getStateStack(), result.spans.size()});
    }
    // Reached also when the budget ended the loop; the lines finished until then can still be
    // reused.
    last = {grammarFile, text, std::move(lines), result.spans};
}

} // namespace

std::optional<QString> codeBlockLanguage(const QString& classAttribute)
{
    static const QString prefix = QStringLiteral("language-");
    // A bare "language-" names no language and gives none.
    if (!classAttribute.startsWith(prefix) || classAttribute.size() == prefix.size()) return std::nullopt;
    return classAttribute.mid(prefix.size());
}

QString codeForCopy(const QString& text)
{
    // Takes off a single newline: "a\n\n" is copied as "a\n".
    if (text.endsWith(QLatin1Char('\n'))) return text.left(text.size() - 1);
    return text;
}

QString codeForDisplay(const QString& text)
{
    QString out = text;
    // A tab becomes eight spaces whatever its column, so positions in the display text can differ
    // from those in the original code.
    out.replace(QLatin1Char('\t'), QString(8, QLatin1Char(' ')));
    return out;
}

QString resolvedCodeGrammar(const QString& language)
{
    static const QHash<QString, QString> aliases = {
        {QStringLiteral("ts"), QStringLiteral("javascript")},
        {QStringLiteral("tsx"), QStringLiteral("javascript")},
        {QStringLiteral("jsx"), QStringLiteral("javascript")},
        {QStringLiteral("typescript"), QStringLiteral("javascript")},
    };
    const QString lower = language.trimmed().toLower();
    if (lower.isEmpty()) return QString();
    // The TypeScript and JSX names borrow the JavaScript grammar; other names are looked up as
    // they are, in lower case.
    const QString name = aliases.value(lower, lower);
    try {
        const std::string file = srchilite::Instances::getLangMap()->getMappedFileName(name.toStdString());
        return QString::fromStdString(file);
    } catch (const std::exception& e) {
        (void)e; // an unknown fence language is plain text
        return QString();
    }
}

std::shared_ptr<const HighlightedCode> highlightCode(const QString& code, const QString& language)
{
    // Each entry costs 1, so at most 256 results are kept. Callers hold shared pointers, and a
    // result dropped from here lives on while it is in use.
    static QCache<QString, std::shared_ptr<const HighlightedCode>> cache(256);
    // The null character keeps the pairs "a" with "bc" and "ab" with "c" from sharing a key.
    const QString cacheKey = language + QChar(0) + code;
    if (auto* hit = cache.object(cacheKey)) return *hit;
    auto result = std::make_shared<HighlightedCode>();
    // Set before the grammar runs, since the spans index this text; without a grammar it is
    // returned with no spans.
    result->text = codeForDisplay(code);
    const QString grammar = resolvedCodeGrammar(language);
    if (!grammar.isEmpty()) {
        try {
            highlightCodeWithGrammar(*result, grammar);
        } catch (const std::exception& e) {
            // A grammar's regular expression can give up on crafted input: what was done stays.
            codeHighlightLogger.w("highlighting stopped", e);
        } catch (...) {
            codeHighlightLogger.w("highlighting stopped");
        }
    }
    std::shared_ptr<const HighlightedCode> shared = result;
    // Partly highlighted and plain results are stored as well, so the same input is not tried
    // again while its entry lasts.
    cache.insert(cacheKey, new std::shared_ptr<const HighlightedCode>(shared), 1);
    return shared;
}

QColor codeThemeForeground(CodeTheme theme) { return theme == CodeTheme::atomOneDark ? QColor(0xab, 0xb2, 0xbf) : QColor(0x24, 0x29, 0x2e); }
QColor codeThemeBackground(CodeTheme theme) { return theme == CodeTheme::atomOneDark ? QColor(0x28, 0x2c, 0x34) : QColor(0xff, 0xff, 0xff); }

CodeThemeStyle codeThemeStyle(CodeTheme theme, const QString& cls)
{
    // The published highlight.js themes, as data.
    static const std::map<QString, CodeThemeStyle> atomOneDark = {
        {QStringLiteral("comment"), {QColor(0x5c6370), false, true}}, {QStringLiteral("keyword"), {QColor(0xc678dd)}},
        {QStringLiteral("selector-tag"), {QColor(0xe06c75)}},         {QStringLiteral("string"), {QColor(0x98c379)}},
        {QStringLiteral("regexp"), {QColor(0x98c379)}},               {QStringLiteral("number"), {QColor(0xd19a66)}},
        {QStringLiteral("type"), {QColor(0xd19a66)}},                 {QStringLiteral("variable"), {QColor(0xd19a66)}},
        {QStringLiteral("attr"), {QColor(0xd19a66)}},                 {QStringLiteral("title"), {QColor(0x61aeee)}},
        {QStringLiteral("meta"), {QColor(0x61aeee)}},                 {QStringLiteral("symbol"), {QColor(0x61aeee)}},
        {QStringLiteral("link"), {QColor(0x61aeee)}},                 {QStringLiteral("built_in"), {QColor(0xe6c07b)}},
    };
    static const std::map<QString, CodeThemeStyle> github = {
        {QStringLiteral("comment"), {QColor(0x6a737d)}},  {QStringLiteral("keyword"), {QColor(0xd73a49)}},
        {QStringLiteral("type"), {QColor(0xd73a49)}},     {QStringLiteral("title"), {QColor(0x6f42c1)}},
        {QStringLiteral("attr"), {QColor(0x005cc5)}},     {QStringLiteral("meta"), {QColor(0x005cc5)}},
        {QStringLiteral("number"), {QColor(0x005cc5)}},   {QStringLiteral("variable"), {QColor(0x005cc5)}},
        {QStringLiteral("string"), {QColor(0x032f62)}},   {QStringLiteral("regexp"), {QColor(0x032f62)}},
        {QStringLiteral("built_in"), {QColor(0xe36209)}}, {QStringLiteral("symbol"), {QColor(0xe36209)}},
        {QStringLiteral("selector-tag"), {QColor(0x22863a)}}, {QStringLiteral("link"), {QColor(0x032f62)}},
    };
    // Any theme other than atomOneDark takes the github table, matching the choice made for
    // foreground and background.
    const auto& table = theme == CodeTheme::atomOneDark ? atomOneDark : github;
    const auto it = table.find(cls);
    // A class the table lacks gets a default-constructed style.
    return it == table.end() ? CodeThemeStyle{} : it->second;
}
