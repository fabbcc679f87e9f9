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
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include <array>
#include <functional>
#include <optional>
#include <vector>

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
    // The box stands from the last layout of a streamed text, with this many lines of it: the
    // cursor stands in the box at the start of the next line's (empty) block; only the lines from
    // there go in.
    bool boxKept = false;
    int keptLines = 0;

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
// What a text laid out chunk by chunk keeps between calls: where the document stood before each
// top-level block, so the blocks later text can no longer change stay in the document. A
// document may start later in the text: its first top-level blocks were laid out elsewhere (see
// layOutMarkdownSettledPiece) and one block of no height stands for what came before them.
struct MarkdownStreamState {
    struct Block {
        int position = 0; // the cursor before the block
        bool fresh = true;
        bool itemFresh = false;
        QTextBlockFormat blockFormat;    // of the cursor's block then
        QTextCharFormat blockCharFormat;
        int codeBlocks = 0;              // code blocks laid out before it
        qsizetype firstText = -1;        // UTF-8 offset of its first text (a fence's info string); -1 for none
        bool endsAtBlankLine = false;    // no line after a blank one can join it (not a list or indented code)
        bool textless = false;           // the cursor's block held no text
        bool firstBlock = false;         // ... and no block stood before it
        bool afterTable = false;         // the cursor's block came right after a table
        bool codeBox = false;            // the block is a code block (a box after the cursor's block)
    };
    // The last line of the document's last top-level code box: the box and the lines before that
    // one cannot change, so the next call lays out that line and what follows it again.
    struct CodeTail {
        int block = -1;    // the top-level block it is; -1 for none
        int lineStart = 0; // where its last line's block starts
        QString kept;      // the code before that line
        QTextBlockFormat lineFormat;
        QTextCharFormat lineCharFormat;
        QTextBlockFormat afterFormat; // of the block after the box, as the box left it
        QTextCharFormat afterCharFormat;
    };
    // The run of plain text the document ends in, when the text's last word ends it: a text that
    // only adds letters or digits to that word adds them to the run in place.
    struct TextTail {
        const QTextDocument* doc = nullptr;
        int end = -1;   // the document position after the run; -1 for none
        int chars = 0;  // the document's characterCount then
        QString run;    // the run as the inline syntaxes saw it
        QTextCharFormat format;
        QString text;   // the whole text laid out
        int codeBlocks = 0;
    };
    const MarkdownStyle* style = nullptr;
    CodeTail codeTail;
    TextTail tail;
    QByteArray settled; // the text up to its last line break when last laid out
    std::vector<Block> blocks;
    int keep = 0;       // top-level blocks the next call may keep
    int settle = 0;     // ... of them, those that may move into a document of their own
    int first = 0;      // top-level blocks laid out before this document
    int contentFrom = 0; // where the document's own content starts
    int base = 0;       // that place in the document of the whole text
};

// Lays out what layOutMarkdown lays out, into the document the state's previous call filled. When
// the text continues that call's text past its last line break, the top-level blocks that ended
// before that point stay (later lines cannot change them) and only the rest is laid out again;
// any other text is laid out whole. The pre builder runs only for code blocks laid out again:
// returns how many code blocks were kept, in order, before them (those of the blocks laid out
// before the document included).
int layOutMarkdownStreamed(QTextDocument& doc, const QString& markdown, const MarkdownStyle& style,
                           const MarkdownLayoutOptions& options, MarkdownStreamState& state);

// What layOutMarkdownStreamed does when the text only adds plain characters (ASCII letters,
// digits, spaces, punctuation that opens or closes nothing) to the state's last text, whose last
// word ends a run of plain text in the same document (no link, code or markup after it): the
// characters go into the run in place, and the rest of the document and the state stay. Returns what layOutMarkdownStreamed returns; nothing when the text
// does not qualify (the document is not touched then).
std::optional<int> extendMarkdownStreamed(QTextDocument& doc, const QString& markdown, const MarkdownStyle& style,
                                          const MarkdownLayoutOptions& options, MarkdownStreamState& state);

// Where a document of some of the text's blocks stands in the document of the whole text.
struct MarkdownPiecePlace {
    int contentFrom = 0; // its own content starts here in it
    int base = 0;        // ... which is this place in the whole text's document
};
// Moves the blocks the last streamed call found final (the state's first to its settle) into a
// document of their own, built as they stand in the whole text's document after a block of no
// height that stands for the blocks before them (the same margins, so drawn below those blocks
// they give the same pixels). The streamed document then starts at the first block left open;
// lay the text out into it again. Nothing moves when no block became final.
std::optional<MarkdownPiecePlace> layOutMarkdownSettledPiece(QTextDocument& piece, const QString& markdown, const MarkdownStyle& style,
                                                             const MarkdownLayoutOptions& options, MarkdownStreamState& state);
// A piece is drawn at the whole pixel at or above where the blocks before it end: the block
// standing for them takes the fraction (lead), so every place in the piece lies a whole number of
// pixels from where the whole text's document has it (a table snaps its borders to pixels of its
// own document). Only for a piece that does not start the text.
void setMarkdownPieceLead(QTextDocument& piece, double lead);
// The text as it stands, in the base style (for texts that are not Markdown).
void layOutPlainMarkdownText(QTextDocument& doc, const QString& text, const MarkdownStyle& style);

// Inserts a code-block box (drawn by drawMarkdownDocument) and leaves the cursor inside it.
QTextFrame* insertMarkdownCodeFrame(QTextCursor& cursor, const MarkdownStyle& style);
// The box with the content in codeBlockText, one trailing newline dropped, wrapping; each line a
// block of its own.
void defaultMarkdownPreBuilder(QTextCursor& cursor, const MdCodeBlock& code, const MarkdownStyle& style);
// Starts the code box's next line: a block of its own, so a line added later lays out alone.
void insertMarkdownCodeLineBreak(QTextCursor& cursor, const MarkdownStyle& style);

// Code-block boxes, quote boxes and rules, then the text; clip empty draws everything.
// Selections are painted under the text they cover (a transcript's text selection).
void drawMarkdownDocument(QPainter& painter, QTextDocument& doc, const MarkdownStyle& style,
                          const QRectF& clip = {},
                          const QList<QAbstractTextDocumentLayout::Selection>& selections = {});

// What kind of box a frame or block of a laid-out document is (0 for none).
enum class MarkdownBoxKind { none = 0, codeBlock = 1, quote = 2, rule = 3 };
MarkdownBoxKind markdownBoxKindOf(const QTextFormat& format);
