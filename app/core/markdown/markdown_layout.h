#pragma once
// One Markdown layout for chat text and prose: md4c parses the GitHub dialect, the chat's
// inline syntaxes run on text outside code spans, code blocks and links, and the result is laid
// out into a QTextDocument styled by a MarkdownStyle. Raw HTML is shown as text. Code blocks go
// through a pre builder, so a caller can put its own (highlighted) block in.
//
//   QTextDocument doc;
//   InlineSyntaxList syntaxes = chatInlineSyntaxes(MentionSyntax::forMessage(msg), true);
//   MarkdownLayoutOptions options;
//   options.syntaxes = &syntaxes;
//   options.preBuilder = [](QTextCursor& at, const MdCodeBlock& code, const MarkdownStyle& style) {
//       insertMarkdownCodeFrame(at, style);          // the decorated box, cursor inside it
//       at.insertText(code.textWithoutTrailingNewline(), myHighlightedFormat);
//   };                                               // the layout moves on after the box
//   layOutMarkdown(doc, text, proseMarkdownStyleSheet(palette), options);
//   ...
//   drawMarkdownDocument(painter, doc, style);       // boxes, quote lines, rules, then the text
//   QString href = doc.documentLayout()->anchorAt(pos);

#include "app/core/markdown/markdown_syntaxes.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QTextCharFormat>
#include <QTextCursor>

#include <array>
#include <functional>

class AppPalette;
class QPainter;
class QTextDocument;
class QTextFrame;

// Formats are overlays merged onto the text they apply to, except base (the full format).
struct MarkdownStyle {
    QTextCharFormat base;
    double lineHeightPercent = 160;
    double paragraphGap = 8;
    QTextCharFormat strong;
    QTextCharFormat emphasis;
    QTextCharFormat strike;
    QTextCharFormat link;
    QTextCharFormat inlineCode;
    std::array<QTextCharFormat, 6> heading;
    std::array<double, 6> headingTop{};
    std::array<double, 6> headingBottom{};
    QTextCharFormat quoteText;
    QColor quoteFill;
    QColor quoteLine;
    double quoteLineWidth = 3;
    double quotePadding = 12;
    QColor codeBlockFill;
    double codeBlockRadius = 8;
    double codeBlockPadding = 12;
    QTextCharFormat codeBlockText; // full format
    QColor ruleColor;
    QColor tableBorder;
};

struct MdCodeBlock {
    QString info;  // the fence's info string ("cpp"), empty for indented blocks
    QString text;  // the content as written, with its final newline

    // The content with one trailing "\n" removed (only one).
    QString textWithoutTrailingNewline() const;
};

// Called at the code block's place; the layout continues in a new block after what it inserted.
using MarkdownPreBuilder = std::function<void(QTextCursor&, const MdCodeBlock&, const MarkdownStyle&)>;

struct MarkdownLayoutOptions {
    const InlineSyntaxList* syntaxes = nullptr;
    MarkdownPreBuilder preBuilder; // empty: defaultMarkdownPreBuilder
};

// Replaces the document's content. Never throws for any input text.
void layOutMarkdown(QTextDocument& doc, const QString& markdown, const MarkdownStyle& style,
                    const MarkdownLayoutOptions& options = {});
// The text as it stands, in the base style (for texts that are not Markdown).
void layOutPlainMarkdownText(QTextDocument& doc, const QString& text, const MarkdownStyle& style);

// Inserts a code-block box (drawn by drawMarkdownDocument) and leaves the cursor inside it.
QTextFrame* insertMarkdownCodeFrame(QTextCursor& cursor, const MarkdownStyle& style);
// The box with the content in codeBlockText, one trailing newline dropped, wrapping.
void defaultMarkdownPreBuilder(QTextCursor& cursor, const MdCodeBlock& code, const MarkdownStyle& style);

// Code-block boxes, quote boxes and rules, then the text; clip empty draws everything.
// Selections are painted under the text they cover (a transcript's text selection).
void drawMarkdownDocument(QPainter& painter, QTextDocument& doc, const MarkdownStyle& style,
                          const QRectF& clip = {},
                          const QList<QAbstractTextDocumentLayout::Selection>& selections = {});

// What kind of box a frame or block of a laid-out document is (0 for none).
enum class MarkdownBoxKind { none = 0, codeBlock = 1, quote = 2, rule = 3 };
MarkdownBoxKind markdownBoxKindOf(const QTextFormat& format);
