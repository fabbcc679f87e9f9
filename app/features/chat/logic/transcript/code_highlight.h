#pragma once
// Code blocks of Markdown bubbles: the language of a fence, the text shown and copied, and
// highlighting through GNU source-highlight's grammars. Highlighting is bounded: beyond a budget
// of characters, on very long lines or when a grammar gives up, the code stays plain monospace,
// so no block can freeze the window. Results are cached per code and language; colours come
// from the theme at paint time.
//
//   const HighlightedCode& h = highlightCode(block.code, codeBlockLanguage(classAttr));
//   for (const CodeSpan& s : h.spans) format(s.start, s.length, codeThemeStyle(theme, s.cls));

#include <QColor>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

enum class CodeTheme { atomOneDark, github };

struct CodeSpan {
    int start = 0; // in the shown text
    int length = 0;
    QString cls;   // a highlight.js class name ("keyword", "string", …)
};

struct HighlightedCode {
    QString text;                // tabs already turned into 8 spaces
    std::vector<CodeSpan> spans; // in order, not overlapping
    int highlightedChars = 0;    // the prefix that went through the grammar
};

struct CodeThemeStyle {
    std::optional<QColor> color;
    bool bold = false;
    bool italic = false;
};

inline constexpr int kCodeHighlightBudgetChars = 64 * 1024;
inline constexpr int kCodeHighlightMaxLineChars = 2000;

// The language of a code element's class: the rest after "language-" when something follows.
std::optional<QString> codeBlockLanguage(const QString& classAttribute);
// The block's text as copied: one trailing line break dropped, tabs kept.
QString codeForCopy(const QString& text);
// The block's text as shown: every tab becomes 8 spaces.
QString codeForDisplay(const QString& text);

// A language the grammars know (fence aliases such as "ts" resolved); empty for plain text.
QString resolvedCodeGrammar(const QString& language);
// Shared result; the cache holds the most recent blocks.
std::shared_ptr<const HighlightedCode> highlightCode(const QString& code, const QString& language);

// The theme's "root": text and background.
QColor codeThemeForeground(CodeTheme theme);
QColor codeThemeBackground(CodeTheme theme);
CodeThemeStyle codeThemeStyle(CodeTheme theme, const QString& cls);
