#pragma once
// A bubble's Markdown documents measured for the bubble and stacked: tables as wide as their
// content, each document laid out once for the widest text the bubble allows (and again at the
// width shown only when something in it depends on the width: a quote's box, a rule,
// right-to-left text, a line the narrower width would break), one below the other. A kept document keeps what was measured while the
// widths stay, so a streamed reply lays out only its open blocks per chunk.

#include "app/features/chat/presentation/transcript/bubble_markdown.h"

#include <QRect>
#include <QString>

#include <memory>
#include <vector>

struct BubbleMarkdownStack {
    struct Doc {
        std::shared_ptr<QTextDocument> doc;
        double top = 0;      // below the documents before it
        int contentFrom = 0; // its own text starts here in it...
        int base = 0;        // ... at this position of the whole text
        int length = 0;      // positions of its own
    };
    struct WideTable {
        int doc = 0;
        QRect cells;     // the whole table, wider than the text, in stack coordinates
        int visible = 0; // the width shown
        int overflow = 0;
    };
    struct Code {
        QString source;
        QRect box; // in stack coordinates
    };
    std::vector<Doc> docs;
    std::vector<WideTable> wideTables;
    std::vector<Code> codes;
    int width = 0; // the text width shown
    double height = 0;
};

// The table holding the position, when the stack measured it, gets the columns its cells need now:
// for cells that changed in place (a rebuilt table is measured anew). Call it in the edit that
// changed them, so the table is laid out once.
void refitBubbleMarkdownTableAt(QTextDocument& doc, int position);

// The pieces in order, measured again only when their widths changed; a wide table gets room for
// its scroll bar (barRoom) under it.
BubbleMarkdownStack stackBubbleMarkdown(const std::vector<BubbleMarkdownPiece*>& pieces, int maxWidth, int barRoom);

// A document drawn with a selection at the width the stack shows it: a selection that takes in a
// paragraph's end is drawn past its last line, as far as the width the document is laid out at.
// Its lines stay those the stack measured.
void showBubbleMarkdownSelected(QTextDocument& doc, int shown);
