#include "app/features/chat/presentation/transcript/bubble_markdown_stack.h"

#include <QAbstractTextDocumentLayout>
#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextFrame>
#include <QTextLayout>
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

// What a cell's unwrapped width depends on: its text in its formats, the document's font and the
// options its block is laid out with.
struct StackCellLook {
    std::vector<std::pair<int, QTextCharFormat>> runs; // length and format of each fragment
    QFont font;
    QTextOption::Flags flags;
    QTextOption::WrapMode wrap = QTextOption::WordWrap;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QList<QTextOption::Tab> tabs;
    bool nonBreakable = false;
    double width = 0;

    bool sameLook(const StackCellLook& o) const
    {
        return runs == o.runs && font == o.font && flags == o.flags && wrap == o.wrap && direction == o.direction && tabs == o.tabs && nonBreakable == o.nonBreakable;
    }
};

// Widths measured before, by cell text: a streamed table is built again with every chunk, and
// only the cell the chunk reached changes, so the others are not shaped again to be measured.
QHash<QString, std::vector<StackCellLook>>& stackMeasuredCells()
{
    static QHash<QString, std::vector<StackCellLook>> cells;
    return cells;
}

// The widest line of a cell's block laid out without a width limit, with the options the
// document lays it out with. The block's layout is the document's: a table measured here gets
// its columns fixed next, which lays its cells out again.
double stackUnwrappedWidth(const QTextBlock& block)
{
    StackCellLook look;
    for (auto it = block.begin(); !it.atEnd(); ++it) look.runs.emplace_back(it.fragment().length(), it.fragment().charFormat());
    look.font = block.document()->defaultFont();
    look.flags = block.document()->defaultTextOption().flags();
    look.wrap = block.document()->defaultTextOption().wrapMode();
    look.direction = block.textDirection();
    look.tabs = block.blockFormat().tabPositions();
    look.nonBreakable = block.blockFormat().nonBreakableLines();
    const QString text = block.text();
    QHash<QString, std::vector<StackCellLook>>& measured = stackMeasuredCells();
    if (const auto found = measured.constFind(text); found != measured.cend())
        for (const StackCellLook& seen : *found)
            if (seen.sameLook(look)) return seen.width;

    QTextLayout* layout = block.layout();
    QTextOption option = block.document()->defaultTextOption();
    option.setTextDirection(look.direction);
    option.setTabs(look.tabs);
    if (look.nonBreakable) option.setWrapMode(QTextOption::ManualWrap);
    layout->setTextOption(option);
    double widest = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(1 << 20);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout->endLayout();
    look.width = widest;
    if (measured.size() >= 1024) measured.clear(); // a bound, not an eviction order: cells are cheap to measure again
    measured[text].push_back(std::move(look));
    return widest;
}

// Each column's width: its widest cell's unwrapped text. Only the cells are laid out for it,
// not the rest of the document (code boxes, paragraphs).
QList<QTextLength> stackContentColumnWidths(QTextTable* table)
{
    const QTextTableFormat format = table->format();
    const double pad = 2 * format.cellPadding() + 2 * format.border() + 2;
    QList<QTextLength> widths;
    for (int col = 0; col < table->columns(); ++col) {
        double widest = 0;
        for (int row = 0; row < table->rows(); ++row) {
            const QTextTableCell cell = table->cellAt(row, col);
            for (QTextBlock b = cell.firstCursorPosition().block(); b.isValid() && b.position() <= cell.lastPosition(); b = b.next())
                widest = std::max(widest, stackUnwrappedWidth(b));
        }
        widths.append(QTextLength(QTextLength::FixedLength, std::ceil(widest + pad)));
    }
    return widths;
}

// The bottom margin a table had before room for its scroll bar was added.
constexpr int kStackTableOwnBottom = QTextFormat::UserProperty + 0x5442;

// Whether the table's columns were fixed by a measure: the builder makes every table without
// widths, and a table whose content changes is built again, so fixed widths still fit the cells.
bool stackTableMeasured(QTextTable* table) { return !table->format().columnWidthConstraints().isEmpty(); }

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

// How far the ink of the line's last glyph reaches past the line's text: the line breaker counts
// it, so a line that fits at one width may not fit at a narrower one its text fits in.
double stackLastGlyphOverhang(const QTextBlock& block, const QTextLine& line)
{
    const QString text = block.text();
    int end = line.textStart() + line.textLength();
    while (end > line.textStart() && text.at(end - 1).isSpace()) --end;
    if (end == line.textStart()) return 0;
    const int from = end >= line.textStart() + 2 && text.at(end - 1).isLowSurrogate() ? end - 2 : end - 1;
    double ink = 0;
    for (const QGlyphRun& run : line.glyphRuns(from, end - from)) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> at = run.positions();
        for (qsizetype g = 0; g < glyphs.size(); ++g) ink = std::max(ink, at[g].x() + font.boundingRect(glyphs[g]).right());
    }
    return ink - (line.x() + line.naturalTextWidth());
}

// Whether the document, laid out at its width, has the lines it would have at the narrower width
// shown: each line's text and its last glyph's ink fit in the narrower line. Only the blocks of the
// root frame are looked at: the other frames of a document kept at its width are tables, whose
// cells keep their columns at any width.
bool stackLinesFit(QTextDocument& doc, int shown)
{
    const double narrower = doc.textWidth() - shown;
    if (narrower <= 0) return true;
    for (QTextFrame::iterator it = doc.rootFrame()->begin(); !it.atEnd(); ++it) {
        const QTextBlock b = it.currentBlock();
        if (!b.isValid()) continue;
        const QTextLayout* layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const double room = line.width() - narrower - line.naturalTextWidth();
            if (room < 0) return false;
            // No glyph reaches a line's height past its advance.
            if (room < line.height() && stackLastGlyphOverhang(b, line) > room) return false;
        }
    }
    return true;
}

// Tables as wide as their content, the document laid out at the widest text, its ideal width.
// Column widths depend on the cells alone: a table measured before keeps them, and only new
// tables need the document laid out unwrapped.
void stackMeasure(BubbleMarkdownPiece& piece, int maxWidth)
{
    if (piece.measuredFor == maxWidth) return;
    QTextDocument& doc = *piece.doc;
    const std::vector<QTextTable*> tables = stackTablesOf(doc.rootFrame());
    std::vector<QTextTable*> fresh;
    for (QTextTable* table : tables)
        if (!stackTableMeasured(table)) fresh.push_back(table);
    // Columns as wide as their content: measured unwrapped, then fixed.
    for (QTextTable* table : fresh) {
        QTextTableFormat fixed = table->format();
        fixed.setColumnWidthConstraints(stackContentColumnWidths(table));
        table->setFormat(fixed);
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

// The document as shown at the width: a table wider than it gets room for its scroll bar under
// it (a table's extent across does not depend on what is under it).
void stackShow(BubbleMarkdownPiece& piece, int shown, int barRoom)
{
    if (piece.shownAt == shown) return;
    QTextDocument& doc = *piece.doc;
    const std::vector<QTextTable*> tables = stackTablesOf(doc.rootFrame());
    if (stackDependsOnWidth(doc) || !stackLinesFit(doc, shown)) stackSetTextWidth(doc, shown);
    std::vector<char> wide;
    for (QTextTable* table : tables) wide.push_back(doc.documentLayout()->frameBoundingRect(table).right() > shown + 0.5);
    for (size_t t = 0; t < tables.size(); ++t) {
        QTextTableFormat f = tables[t]->format();
        const double own = f.hasProperty(kStackTableOwnBottom) ? f.doubleProperty(kStackTableOwnBottom) : f.bottomMargin();
        const double bottom = own + (wide[t] ? barRoom : 0);
        if (f.bottomMargin() == bottom && f.hasProperty(kStackTableOwnBottom) == bool(wide[t])) continue;
        f.setBottomMargin(bottom);
        if (wide[t]) f.setProperty(kStackTableOwnBottom, own);
        else f.clearProperty(kStackTableOwnBottom);
        tables[t]->setFormat(f);
    }
    piece.shownAt = shown;
}

} // namespace

void refitBubbleMarkdownTableAt(QTextDocument& doc, int position)
{
    QTextCursor at(&doc);
    at.setPosition(position);
    QTextTable* table = at.currentTable();
    if (!table || !stackTableMeasured(table)) return;
    const QList<QTextLength> widths = stackContentColumnWidths(table);
    if (widths == table->format().columnWidthConstraints()) return;
    QTextTableFormat fixed = table->format();
    fixed.setColumnWidthConstraints(widths);
    table->setFormat(fixed);
}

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

void showBubbleMarkdownSelected(QTextDocument& doc, int shown)
{
    if (doc.textWidth() > shown) doc.setTextWidth(shown);
}
