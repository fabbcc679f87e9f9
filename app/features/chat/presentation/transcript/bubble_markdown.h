#pragma once
// Markdown bubbles: the bubble's style sheets (built once per palette and variant) and the
// "pre" builder that puts highlighted code into the shared Markdown layout.

#include "app/core/markdown/markdown_layout.h"
#include "app/core/models/message.h"
#include "app/core/theme/app_palette.h"
#include "app/features/chat/logic/transcript/code_highlight.h"

#include <QTextDocument>

#include <memory>
#include <vector>

// What a bubble lays out at most: longer texts are cut (with "…") and longer Markdown is shown
// as plain text, so no message can hold up the window. Copying still takes the whole text.
inline constexpr int kBubbleShownChars = 32 * 1024;
inline constexpr int kBubbleMarkdownMaxChars = 128 * 1024;
inline constexpr int kCodeBlockShownChars = 32 * 1024;

// The text cut to at most limit units (not inside a surrogate pair), with "…" when cut.
QString bubbleShownText(const QString& text, int limit = kBubbleShownChars);

const MarkdownStyle& bubbleMarkdownStyle(const AppPalette& palette, bool dark, bool encrypted);

struct BubbleMarkdownCode {
    QString source;      // as written, final newline included
    QTextFrame* frame = nullptr;
};

// One document of a bubble's Markdown: the whole text's, or a run of a streamed reply's blocks.
// What the row measured it for stays with it, so a kept document is laid out once per width.
struct BubbleMarkdownPiece {
    std::shared_ptr<QTextDocument> doc;
    MarkdownPiecePlace place;
    std::vector<BubbleMarkdownCode> codes;
    int measuredFor = -1; // the widest text width its tables and ideal width were measured at
    int shownAt = -1;     // the width it was laid out at to be shown
    int ideal = 0;
};

// A streamed reply's Markdown kept from chunk to chunk: the blocks no later text can change, each
// run of them in a document of its own laid out once, and the open blocks, laid out again per
// chunk. Stacked in order they draw what the whole text's document draws.
struct BubbleMarkdownStream {
    std::vector<BubbleMarkdownPiece> settled;
    BubbleMarkdownPiece open;
    MarkdownStreamState state;
    QString key; // the look and syntaxes it was laid out with
};

// The stream's documents and codes made to hold the text, as layOutBubbleMarkdown would lay it
// out into a new document; only the open blocks are built again.
void layOutBubbleMarkdownStreamed(BubbleMarkdownStream& stream, const QString& text, const Message& message, bool isMine,
                                  const AppPalette& palette, bool dark);

// Lays the text out as Markdown with the chat's inline syntaxes (commands only in others'
// messages) and highlighted code blocks; the blocks found are appended to codes.
void layOutBubbleMarkdown(QTextDocument& doc, const QString& text, const Message& message, bool isMine,
                          const AppPalette& palette, bool dark, std::vector<BubbleMarkdownCode>& codes);
