#include "app/features/chat/presentation/transcript/bubble_markdown_stack.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <cmath>

namespace {

// The document's tables, outermost first (a quoted table included).
std::vector<QTextTable*> stackTablesOf(QTextFrame* frame)
{
    std::vector<QTextTable*> out;
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            out.push_back(table);
            continue; // a table inside a cell stays the cell's content
        }
        const std::vector<QTextTable*> inner = stackTablesOf(child);
        out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
}

// Each column's width: its widest cell's unwrapped text, read from a layout made without a
// width limit.
QList<QTextLength> stackContentColumnWidths(QTextTable* table)
{
    const QTextTableFormat format = table->format();
    const double pad = 2 * format.cellPadding() + 2 * format.border() + 2;
    QList<QTextLength> widths;
    for (int col = 0; col < table->columns(); ++col) {
        double widest = 0;
        for (int row = 0; row < table->rows(); ++row) {
            const QTextTableCell cell = table->cellAt(row, col);
            for (QTextBlock b = cell.firstCursorPosition().block(); b.isValid() && b.position() <= cell.lastPosition(); b = b.next()) {
                const QTextLayout* layout = b.layout();
                for (int i = 0; layout && i < layout->lineCount(); ++i) widest = std::max(widest, layout->lineAt(i).naturalTextWidth());
            }
        }
        widths.append(QTextLength(QTextLength::FixedLength, std::ceil(widest + pad)));
    }
    return widths;
}

// The bottom margin a table had before room for its scroll bar was added.
constexpr int kStackTableOwnBottom = QTextFormat::UserProperty + 0x5442;

// The table's own bottom margin back; with columns too, the table as the Markdown layout made it.
void stackRestoreTable(QTextTable* table, bool columns)
{
    QTextTableFormat f = table->format();
    const bool bumped = f.hasProperty(kStackTableOwnBottom);
    if (!bumped && (!columns || f.columnWidthConstraints().isEmpty())) return;
    if (columns) f.clearColumnWidthConstraints();
    if (bumped) {
        f.setBottomMargin(f.doubleProperty(kStackTableOwnBottom));
        f.clearProperty(kStackTableOwnBottom);
    }
    table->setFormat(f);
}

// A document lays itself out again whenever its width is set, even to the width it has.
void stackSetTextWidth(QTextDocument& doc, double width)
{
    if (doc.textWidth() != width) doc.setTextWidth(width);
}

// Whether laying the document out narrower than its widest line changes its pixels: boxes and
// rules span the width, right-to-left text stands against the right edge. Left-aligned text
// breaks its lines where it did at any width its lines fit in.
bool stackDependsOnWidth(QTextDocument& doc)
{
    for (QTextFrame* frame : doc.rootFrame()->childFrames())
        if (!qobject_cast<QTextTable*>(frame)) return true;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (markdownBoxKindOf(b.blockFormat()) == MarkdownBoxKind::rule || b.textDirection() == Qt::RightToLeft) return true;
    return false;
}

// Tables as wide as their content, the document laid out at the widest text, its ideal width.
void stackMeasure(BubbleMarkdownPiece& piece, int maxWidth)
{
    if (piece.measuredFor == maxWidth) return;
    QTextDocument& doc = *piece.doc;
    const std::vector<QTextTable*> tables = stackTablesOf(doc.rootFrame());
    for (QTextTable* table : tables) stackRestoreTable(table, true);
    if (!tables.empty()) {
        // Columns as wide as their content: measured unwrapped, then fixed.
        doc.setTextWidth(1 << 20);
        (void)doc.idealWidth(); // lays the whole document out now
        std::vector<QList<QTextLength>> widths;
        for (QTextTable* table : tables) widths.push_back(stackContentColumnWidths(table));
        for (size_t t = 0; t < tables.size(); ++t) {
            QTextTableFormat fixed = tables[t]->format();
            fixed.setColumnWidthConstraints(widths[t]);
            tables[t]->setFormat(fixed);
        }
    }
    stackSetTextWidth(doc, maxWidth);
    int ideal = static_cast<int>(std::ceil(doc.idealWidth()));
    // The ideal width leaves out a table's indent from the left edge; the table is wholly shown.
    for (QTextTable* table : tables)
        ideal = std::max(ideal, static_cast<int>(std::ceil(doc.documentLayout()->frameBoundingRect(table).right())) + 1);
    piece.ideal = ideal;
    piece.measuredFor = maxWidth;
    piece.shownAt = -1;
}

// The document as shown at the width: a table wider than it gets room for its scroll bar.
void stackShow(BubbleMarkdownPiece& piece, int shown, int barRoom)
{
    if (piece.shownAt == shown) return;
    QTextDocument& doc = *piece.doc;
    const std::vector<QTextTable*> tables = stackTablesOf(doc.rootFrame());
    for (QTextTable* table : tables) stackRestoreTable(table, false);
    if (stackDependsOnWidth(doc)) stackSetTextWidth(doc, shown);
    std::vector<QTextTable*> wide;
    for (QTextTable* table : tables)
        if (doc.documentLayout()->frameBoundingRect(table).right() > shown + 0.5) wide.push_back(table);
    for (QTextTable* table : wide) {
        QTextTableFormat f = table->format();
        f.setProperty(kStackTableOwnBottom, f.bottomMargin());
        f.setBottomMargin(f.bottomMargin() + barRoom);
        table->setFormat(f);
    }
    piece.shownAt = shown;
}

} // namespace

BubbleMarkdownStack stackBubbleMarkdown(const std::vector<BubbleMarkdownPiece*>& pieces, int maxWidth, int barRoom)
{
    BubbleMarkdownStack out;
    int ideal = 0;
    bool codes = false;
    for (BubbleMarkdownPiece* piece : pieces) {
        stackMeasure(*piece, maxWidth);
        ideal = std::max(ideal, piece->ideal);
        codes = codes || !piece->codes.empty();
    }
    // Code boxes span the bubble's widest text; other text shrinks the bubble to its own width.
    out.width = codes ? maxWidth : std::min(maxWidth, ideal);
    double top = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        BubbleMarkdownPiece& piece = *pieces[i];
        stackShow(piece, out.width, barRoom);
        QTextDocument& doc = *piece.doc;
        // A later piece stands at a whole pixel: the fraction above it is its own.
        const double at = std::floor(top);
        if (i > 0) setMarkdownPieceLead(doc, top - at);
        top = at;
        BubbleMarkdownStack::Doc d{piece.doc, top, piece.place.contentFrom, piece.place.base, 0};
        d.length = i + 1 < pieces.size() ? pieces[i + 1]->place.base - d.base : std::max(0, doc.characterCount() - 1 - d.contentFrom);
        const int index = static_cast<int>(out.docs.size());
        for (QTextTable* table : stackTablesOf(doc.rootFrame())) {
            if (!table->format().hasProperty(kStackTableOwnBottom)) continue;
            const QRect r = doc.documentLayout()->frameBoundingRect(table).translated(0, top).toAlignedRect();
            BubbleMarkdownStack::WideTable w;
            w.doc = index;
            w.cells = r.adjusted(0, 0, 0, -barRoom);
            w.visible = out.width;
            w.overflow = std::max(0, r.right() + 1 - out.width);
            out.wideTables.push_back(w);
        }
        for (const BubbleMarkdownCode& code : piece.codes)
            out.codes.push_back({code.source, doc.documentLayout()->frameBoundingRect(code.frame).translated(0, top).toAlignedRect()});
        top += doc.size().height();
        out.docs.push_back(std::move(d));
    }
    out.height = top;
    return out;
}
