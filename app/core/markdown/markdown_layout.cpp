#include "app/core/markdown/markdown_layout.h"

#include <md4c.h>

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QSet>
#include <QTextTable>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr int kMdBoxKindProperty = QTextFormat::UserProperty + 0x4D44;

QString mdLayoutDecodeEntity(const QString& entity)
{
    if (entity.startsWith(QLatin1String("&#"))) {
        const bool hex = entity.size() > 2 && (entity.at(2) == u'x' || entity.at(2) == u'X');
        bool ok = false;
        const uint code = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString(QChar(0xFFFD));
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    const QString decoded = QTextDocumentFragment::fromHtml(entity).toPlainText();
    return decoded.isEmpty() ? entity : decoded;
}

QString mdLayoutText(const MD_CHAR* text, MD_SIZE size)
{
    return QString::fromUtf8(text, static_cast<qsizetype>(size));
}

QString mdLayoutAttribute(const MD_ATTRIBUTE& attr)
{
    QString out;
    if (!attr.text)
        return out;
    for (int i = 0; attr.substr_offsets[i] < attr.size; ++i) {
        const MD_OFFSET begin = attr.substr_offsets[i];
        const MD_OFFSET end = attr.substr_offsets[i + 1];
        const QString piece = mdLayoutText(attr.text + begin, end - begin);
        switch (attr.substr_types[i]) {
        case MD_TEXT_ENTITY: out += mdLayoutDecodeEntity(piece); break;
        case MD_TEXT_NULLCHAR: out += QChar(0xFFFD); break;
        default: out += piece; break;
        }
    }
    return out;
}

// Whether the block is one line of a code box of more than one line: its lines are blocks of
// their own (a chunk of a streamed reply lays out the line it reached alone), and an empty one
// keeps its height.
bool mdLayoutCodeLine(const QTextBlock& block)
{
    QTextFrame* frame = QTextCursor(block).currentFrame();
    if (!frame || markdownBoxKindOf(frame->frameFormat()) != MarkdownBoxKind::codeBlock)
        return false;
    return frame->firstCursorPosition().block() != frame->lastCursorPosition().block();
}

// Whether the frame is a code box of one block per line of the code (a builder may show less).
bool mdLayoutBoxHoldsLines(QTextFrame* frame, qsizetype lines)
{
    if (!frame || markdownBoxKindOf(frame->frameFormat()) != MarkdownBoxKind::codeBlock)
        return false;
    const QTextBlock last = frame->lastCursorPosition().block();
    qsizetype blocks = 1;
    for (QTextBlock b = frame->firstCursorPosition().block(); b.isValid() && b != last && blocks <= lines; b = b.next())
        ++blocks;
    return blocks == lines;
}

// The last line of the code box the cursor ends in, when the box holds every line of the code:
// what a later layout of the code going on may keep (the box, and the lines before that one).
MarkdownStreamState::CodeTail mdLayoutCodeTailAt(const QTextCursor& at, const MdCodeBlock& code, int index)
{
    MarkdownStreamState::CodeTail tail;
    const QString lines = code.textWithoutTrailingNewline();
    const qsizetype lastBreak = lines.lastIndexOf(u'\n');
    if (!mdLayoutBoxHoldsLines(at.currentFrame(), lines.count(u'\n') + 1))
        return tail;
    tail.block = index;
    tail.lineStart = at.block().position();
    tail.kept = code.text.left(lastBreak + 1);
    tail.lineFormat = at.block().blockFormat();
    tail.lineCharFormat = at.block().charFormat();
    return tail;
}

// Takes the box's last line and all after the box out, leaving the blocks with the formats the
// box left them; the cursor stands at the start of the (now empty) last line.
QTextCursor mdLayoutCutCodeTail(QTextDocument& doc, const MarkdownStreamState::CodeTail& tail)
{
    QTextCursor line(&doc);
    line.setPosition(tail.lineStart);
    QTextFrame* box = line.currentFrame();
    QTextCursor after = box->lastCursorPosition();
    after.movePosition(QTextCursor::NextCharacter);
    after.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    after.removeSelectedText();
    after.setBlockFormat(tail.afterFormat);
    after.setBlockCharFormat(tail.afterCharFormat);
    line.setPosition(box->lastPosition(), QTextCursor::KeepAnchor);
    line.removeSelectedText();
    line.setBlockFormat(tail.lineFormat);
    line.setBlockCharFormat(tail.lineCharFormat);
    return line;
}

// QTextDocument keeps a block before and after every frame; the empty ones take no room. Kept
// blocks (before `from`) were collapsed before; touching them again would lay them out again.
// Cells keep their blocks; they are found from the tables (a cursor knows the tables an unfinished
// edit inserted only once it ends).
void mdLayoutCollapseEmptyBlocks(QTextDocument& doc, const std::vector<QTextTable*>& tables, int from)
{
    QSet<int> cells;
    for (QTextTable* table : tables)
        for (int r = 0; r < table->rows(); ++r)
            for (int col = 0; col < table->columns(); ++col) {
                const QTextTableCell cell = table->cellAt(r, col);
                for (QTextBlock b = cell.firstCursorPosition().block(); b.isValid() && b.position() <= cell.lastPosition(); b = b.next())
                    cells.insert(b.position());
            }
    for (QTextBlock b = from > 0 ? doc.findBlock(from) : doc.begin(); b.isValid(); b = b.next()) {
        if (b.length() > 1 || b.textList() || markdownBoxKindOf(b.blockFormat()) == MarkdownBoxKind::rule)
            continue;
        if (mdLayoutCodeLine(b))
            continue;
        if (cells.contains(b.position()))
            continue;
        QTextCursor c(b);
        QTextBlockFormat bf = b.blockFormat();
        bf.setLineHeight(0, QTextBlockFormat::FixedHeight);
        bf.setTopMargin(0);
        bf.setBottomMargin(0);
        c.setBlockFormat(bf);
        QTextCharFormat tiny;
        tiny.setProperty(QTextFormat::FontPixelSize, 1);
        c.setBlockCharFormat(tiny);
    }
}

// Builds the document from md4c's callbacks. Normal text is gathered until the next event so
// the inline syntaxes see whole runs (md4c may split text at candidate marks).
class MdDocBuilder {
public:
    MdDocBuilder(QTextDocument& doc, const MarkdownStyle& style, const MarkdownLayoutOptions& options)
        : doc_(doc), style_(style), options_(options), cursor_(&doc)
    {
        formats_.push_back(style.base);
    }

    // Records each top-level block in the state and leaves the first `keep` of them as the
    // document holds them.
    void streamInto(MarkdownStreamState& state, int keep, const QByteArray& source)
    {
        stream_ = &state;
        keep_ = keep;
        source_ = &source;
    }
    // Leaves the top-level blocks from `until` on out.
    void stopAt(int until) { until_ = until; }
    // Top-level blocks seen.
    int topLevelBlocks() const { return topIndex_ + 1; }
    int keptCodeBlocks() const { return keptCodes_; }
    int resumedAt() const { return resumedAt_; }

    int enterBlock(MD_BLOCKTYPE type, void* detail)
    {
        if (depth_++ == 1 && stream_) {
            ++topIndex_;
            if (topIndex_ < keep_ || topIndex_ >= until_) {
                skipping_ = true;
                return 0;
            }
            record(type, detail);
        }
        if (skipping_)
            return 0;
        flush();
        switch (type) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE: {
            QTextFrameFormat f;
            f.setProperty(kMdBoxKindProperty, static_cast<int>(MarkdownBoxKind::quote));
            f.setPadding(style_.quotePadding);
            f.setLeftMargin(style_.quoteLineWidth);
            f.setTopMargin(startsContainer() ? 0 : style_.paragraphGap);
            frames_.push_back(cursor_.insertFrame(f));
            fresh_ = true;
            formats_.push_back(merged(style_.quoteText));
            break;
        }
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: {
            QTextListFormat lf;
            int start = 0;
            if (type == MD_BLOCK_OL) {
                start = static_cast<int>(static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start);
                // Qt 6.4 lists always count from 1; other starts write their numbers themselves.
                lf.setStyle(start == 1 ? QTextListFormat::ListDecimal : QTextListFormat::ListStyleUndefined);
            } else {
                lf.setStyle(lists_.size() % 2 ? QTextListFormat::ListCircle : QTextListFormat::ListDisc);
            }
            lf.setIndent(static_cast<int>(lists_.size()) + 1 + quoteIndent());
            lists_.push_back(ListState{lf, nullptr, start == 1 ? 0 : start});
            break;
        }
        case MD_BLOCK_LI: {
            auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
            QTextBlockFormat bf = blockFormat();
            if (li->is_task)
                bf.setMarker(li->task_mark == ' ' ? QTextBlockFormat::MarkerType::Unchecked
                                                  : QTextBlockFormat::MarkerType::Checked);
            newBlock(bf);
            ListState& list = lists_.back();
            if (!list.list)
                list.list = cursor_.createList(list.format);
            else
                list.list->add(cursor_.block());
            if (list.nextNumber > 0)
                cursor_.insertText(QString::number(list.nextNumber++) + QStringLiteral(". "), formats_.back());
            liFresh_ = true;
            break;
        }
        case MD_BLOCK_HR: {
            QTextBlockFormat bf = blockFormat();
            bf.setProperty(kMdBoxKindProperty, static_cast<int>(MarkdownBoxKind::rule));
            newBlock(bf);
            break;
        }
        case MD_BLOCK_H: {
            const int level = std::clamp(static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level), 1, 6);
            QTextBlockFormat bf = blockFormat();
            if (!startsContainer())
                bf.setTopMargin(std::max(style_.paragraphGap, style_.headingTop[level - 1]));
            else
                bf.setTopMargin(0);
            bf.setBottomMargin(style_.headingBottom[level - 1]);
            newParagraph(bf);
            formats_.push_back(merged(style_.heading[level - 1]));
            break;
        }
        case MD_BLOCK_CODE: {
            auto* code = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
            code_ = MdCodeBlock{mdLayoutAttribute(code->info), {}};
            inCode_ = true;
            break;
        }
        case MD_BLOCK_HTML: {
            newParagraph(blockFormat());
            inHtmlBlock_ = true;
            break;
        }
        case MD_BLOCK_P: newParagraph(blockFormat()); break;
        case MD_BLOCK_TABLE: {
            auto* t = static_cast<MD_BLOCK_TABLE_DETAIL*>(detail);
            const int rows = static_cast<int>(t->head_row_count + t->body_row_count);
            const int cols = std::max(1, static_cast<int>(t->col_count));
            QTextTableFormat tf;
            tf.setBorder(1);
            tf.setBorderBrush(style_.tableBorder);
            tf.setBorderCollapse(true);
            tf.setCellPadding(6);
            tf.setCellSpacing(0);
            tf.setTopMargin(startsContainer() ? 0 : style_.paragraphGap);
            table_ = cursor_.insertTable(std::max(1, rows), cols, tf);
            tables_.push_back(table_);
            row_ = -1;
            break;
        }
        case MD_BLOCK_THEAD:
        case MD_BLOCK_TBODY: break;
        case MD_BLOCK_TR: ++row_; col_ = -1; break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: {
            ++col_;
            if (table_ && row_ < table_->rows() && col_ < table_->columns()) {
                cursor_ = table_->cellAt(row_, col_).firstCursorPosition();
                QTextBlockFormat bf = blockFormat();
                cursor_.setBlockFormat(bf);
            }
            formats_.push_back(type == MD_BLOCK_TH ? merged(style_.strong) : formats_.back());
            break;
        }
        default: break;
        }
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type, void*)
    {
        if (skipping_) {
            if (--depth_ == 1)
                skipping_ = false;
            return 0;
        }
        --depth_;
        flush();
        if (depth_ == 1)
            lastWasTable_ = type == MD_BLOCK_TABLE;
        switch (type) {
        case MD_BLOCK_QUOTE:
            formats_.pop_back();
            if (!frames_.empty()) {
                QTextFrame* quote = frames_.back();
                frames_.pop_back();
                exitFrame(quote);
            }
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: lists_.pop_back(); break;
        case MD_BLOCK_H: formats_.pop_back(); break;
        case MD_BLOCK_CODE: {
            inCode_ = false;
            // The builder's box goes after the current block; an unused (fresh) block before it
            // is collapsed when the layout finishes.
            const MarkdownPreBuilder& builder = options_.preBuilder ? options_.preBuilder : defaultPreBuilder();
            const bool top = depth_ == 1 && stream_;
            QTextCursor at = cursor_;
            if (top && codeResume_ && topIndex_ == keep_) {
                // The box stays; its lines from the last one on go in again.
                if (!code_.text.startsWith(tail_.kept)) {
                    codeResumeFailed_ = true;
                    break;
                }
                at = codeLine_;
                code_.keptLines = static_cast<int>(tail_.kept.count(u'\n'));
                code_.boxKept = true;
                // The closing fence came: the line that was last is no line of the code.
                if (code_.textWithoutTrailingNewline().count(u'\n') < code_.keptLines)
                    at.deletePreviousChar();
            }
            builder(at, code_, style_);
            ++codeCount_;
            cursor_ = at;
            MarkdownStreamState::CodeTail tail = top ? mdLayoutCodeTailAt(at, code_, topIndex_) : MarkdownStreamState::CodeTail{};
            if (QTextFrame* frame = cursor_.currentFrame(); frame && frame != containerFrame())
                exitFrame(frame);
            else
                fresh_ = false;
            if (top) {
                tail.afterFormat = cursor_.blockFormat();
                tail.afterCharFormat = cursor_.blockCharFormat();
                stream_->codeTail = tail;
            }
            break;
        }
        case MD_BLOCK_HTML: inHtmlBlock_ = false; break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: formats_.pop_back(); break;
        case MD_BLOCK_TABLE:
            if (table_)
                exitFrame(table_);
            table_ = nullptr;
            break;
        default: break;
        }
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void* detail)
    {
        if (skipping_)
            return 0;
        flush();
        switch (type) {
        case MD_SPAN_EM: formats_.push_back(merged(style_.emphasis)); break;
        case MD_SPAN_STRONG: formats_.push_back(merged(style_.strong)); break;
        case MD_SPAN_DEL: formats_.push_back(merged(style_.strike)); break;
        case MD_SPAN_U: {
            QTextCharFormat f = formats_.back();
            f.setFontUnderline(true);
            formats_.push_back(f);
            break;
        }
        case MD_SPAN_A: {
            auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
            QTextCharFormat f = merged(style_.link);
            f.setAnchor(true);
            f.setAnchorHref(mdLayoutAttribute(a->href));
            formats_.push_back(f);
            ++linkDepth_;
            break;
        }
        case MD_SPAN_IMG: {
            QTextCharFormat f = merged(style_.emphasis);
            formats_.push_back(f);
            ++linkDepth_;
            break;
        }
        case MD_SPAN_CODE: {
            formats_.push_back(merged(style_.inlineCode));
            inCodeSpan_ = true;
            codeSpan_.clear();
            break;
        }
        default: formats_.push_back(formats_.back()); break;
        }
        return 0;
    }

    int leaveSpan(MD_SPANTYPE type, void*)
    {
        if (skipping_)
            return 0;
        flush();
        if (type == MD_SPAN_CODE) {
            inCodeSpan_ = false;
            formats_.pop_back();
            emitCodeSpan();
            return 0;
        }
        if (type == MD_SPAN_A || type == MD_SPAN_IMG)
            --linkDepth_;
        formats_.pop_back();
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size)
    {
        if (skipping_)
            return 0;
        if (stream_ && !stream_->blocks.empty() && stream_->blocks.back().firstText < 0 && size > 0
            && text >= source_->constData() && text < source_->constData() + source_->size())
            stream_->blocks.back().firstText = text - source_->constData();
        const QString t = mdLayoutText(text, size);
        tailSourceEnd_ = -1;
        if (type == MD_TEXT_NORMAL && !inCode_ && !inCodeSpan_ && source_ && text >= source_->constData()
            && text + size <= source_->constData() + source_->size())
            tailSourceEnd_ = text + size - source_->constData();
        if (inCode_) {
            code_.text += type == MD_TEXT_NULLCHAR ? QString(QChar(0xFFFD)) : t;
            return 0;
        }
        if (inCodeSpan_) {
            codeSpan_ += type == MD_TEXT_NULLCHAR ? QString(QChar(0xFFFD)) : t;
            return 0;
        }
        switch (type) {
        case MD_TEXT_NORMAL: pending_ += t; break;
        case MD_TEXT_ENTITY: pending_ += mdLayoutDecodeEntity(t); break;
        case MD_TEXT_NULLCHAR: pending_ += QChar(0xFFFD); break;
        case MD_TEXT_SOFTBR:
        case MD_TEXT_BR: pending_ += u'\n'; break;
        case MD_TEXT_HTML:
            // Written by people and agents: shown as the text it is, never interpreted.
            flush();
            insert(inHtmlBlock_ ? t : t, formats_.back());
            break;
        default: pending_ += t; break;
        }
        return 0;
    }

    void finish()
    {
        flush();
        mdLayoutCollapseEmptyBlocks(doc_, tables_, resumedAt_);
    }

    // The plain text run the document ends in (no link, code or markup after it): -1 for none.
    int tailEnd() const { return tailPlain_ ? tailEnd_ : -1; }
    qsizetype tailSourceEnd() const { return tailSourceEnd_; } // where the last plain text given ends in the source
    const QString& tailRun() const { return tailRun_; }
    const QTextCharFormat& tailFormat() const { return tailFormat_; }
    int codeBlocks() const { return codeCount_; }

private:
    void record(MD_BLOCKTYPE type, void* detail)
    {
        if ((afterContext_ || codeResume_) && topIndex_ == keep_) {
            // The block the document starts with: what stood before it was recorded when it was laid out.
            stream_->blocks.resize(static_cast<size_t>(topIndex_) + 1);
            stream_->blocks.back().position = cursor_.position();
            stream_->blocks.back().firstText = codeResume_ ? fenceInfoAt(type, detail) : -1;
            return;
        }
        // Lines after a blank one still join a list item or an indented code block.
        const bool indentedCode = type == MD_BLOCK_CODE && static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->fence_char == 0;
        const bool endsAtBlankLine = type != MD_BLOCK_UL && type != MD_BLOCK_OL && !indentedCode;
        stream_->blocks.resize(static_cast<size_t>(topIndex_));
        const QTextBlock at = cursor_.block();
        stream_->blocks.push_back({cursor_.position(), fresh_, liFresh_, cursor_.blockFormat(), cursor_.blockCharFormat(), codeCount_,
                                   fenceInfoAt(type, detail), endsAtBlankLine, at.length() <= 1, !at.previous().isValid(),
                                   fresh_ && lastWasTable_, type == MD_BLOCK_CODE});
    }

    // Where a fenced code block's info string stands in the source: the block has begun once its
    // fence line is complete, before any of its code (so the block before it is final then). -1
    // when there is no info string to place it by.
    qsizetype fenceInfoAt(MD_BLOCKTYPE type, void* detail) const
    {
        if (type != MD_BLOCK_CODE) return -1;
        const auto* code = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
        const MD_CHAR* info = code->info.text;
        if (code->fence_char == 0 || !info || code->info.size == 0 || info < source_->constData() || info >= source_->constData() + source_->size())
            return -1;
        return info - source_->constData();
    }

public:
    // The document back as it stood before the first block to lay out again.
    void resume()
    {
        const MarkdownStreamState::Block& at = stream_->blocks.at(static_cast<size_t>(keep_));
        QTextCursor tail(&doc_);
        tail.setPosition(at.position);
        tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        tail.removeSelectedText();
        tail.setBlockFormat(at.blockFormat);
        tail.setBlockCharFormat(at.blockCharFormat);
        cursor_ = tail;
        fresh_ = at.fresh;
        liFresh_ = at.itemFresh;
        codeCount_ = keptCodes_ = at.codeBlocks;
        resumedAt_ = at.position;
        lastWasTable_ = at.afterTable; // the kept block before it is not seen again
    }

    // The document back as it stood before the last line of the code box the first block to lay
    // out again is (its earlier lines cannot change): that line and all after the box out, the
    // blocks left as the box left them. The block before the box is not touched again.
    void resumeCode(const MarkdownStreamState::CodeTail& tail)
    {
        const MarkdownStreamState::Block& at = stream_->blocks.at(static_cast<size_t>(keep_));
        tail_ = tail;
        codeLine_ = mdLayoutCutCodeTail(doc_, tail);
        cursor_ = QTextCursor(&doc_);
        cursor_.setPosition(at.position);
        fresh_ = at.fresh;
        liFresh_ = at.itemFresh;
        codeCount_ = keptCodes_ = at.codeBlocks;
        resumedAt_ = tail.lineStart;
        lastWasTable_ = at.afterTable;
        codeResume_ = true;
    }
    bool codeResumeFailed() const { return codeResumeFailed_; }

    // Starts an empty document at the first block to lay out, after one block that stands for
    // what came before it: no height, the bottom margin the block before had (kept blocks were
    // collapsed when empty), text when it had text or a block before it (a code box's gap
    // reads that), and the empty block the cursor stood in after a frame.
    int startAfterContext()
    {
        const MarkdownStreamState::Block& at = stream_->blocks.at(static_cast<size_t>(keep_));
        QTextCursor c(&doc_);
        QTextBlockFormat stand;
        stand.setLineHeight(0, QTextBlockFormat::FixedHeight);
        if (!at.fresh && !at.textless)
            stand.setBottomMargin(at.blockFormat.bottomMargin());
        c.setBlockFormat(stand);
        if (at.fresh || !at.textless || !at.firstBlock)
            c.insertText(QStringLiteral(" "));
        if (at.fresh) {
            QTextBlockFormat bf = at.blockFormat;
            bf.clearProperty(QTextFormat::ObjectIndex);
            QTextCharFormat cf = at.blockCharFormat;
            cf.clearProperty(QTextFormat::ObjectIndex);
            c.insertBlock(bf, cf);
        }
        cursor_ = c;
        fresh_ = at.fresh;
        liFresh_ = at.itemFresh;
        codeCount_ = keptCodes_ = at.codeBlocks;
        resumedAt_ = c.position();
        afterContext_ = true;
        return resumedAt_;
    }

private:

    struct ListState {
        QTextListFormat format;
        QTextList* list;
        int nextNumber; // 0: Qt numbers the items
    };

    static const MarkdownPreBuilder& defaultPreBuilder()
    {
        static const MarkdownPreBuilder builder = defaultMarkdownPreBuilder;
        return builder;
    }

    QTextCharFormat merged(const QTextCharFormat& overlay) const
    {
        QTextCharFormat f = formats_.back();
        f.merge(overlay);
        return f;
    }

    int quoteIndent() const { return 0; }

    QTextBlockFormat blockFormat() const
    {
        QTextBlockFormat bf;
        bf.setLineHeight(style_.lineHeightPercent, QTextBlockFormat::ProportionalHeight);
        if (!lists_.empty())
            bf.setIndent(0);
        return bf;
    }

    QTextFrame* containerFrame() const { return frames_.empty() ? doc_.rootFrame() : frames_.back(); }

    // Whether the next block is the first of its container (no gap above it).
    bool startsContainer() const { return fresh_ && cursor_.block().length() <= 1; }

    void newBlock(const QTextBlockFormat& bf)
    {
        if (fresh_)
            cursor_.setBlockFormat(bf);
        else
            cursor_.insertBlock(bf, formats_.back());
        cursor_.setBlockCharFormat(formats_.back());
        fresh_ = false;
    }

    void newParagraph(QTextBlockFormat bf)
    {
        if (liFresh_) {
            // The first paragraph of a list item lives in the item's own block.
            liFresh_ = false;
            return;
        }
        if (!startsContainer() && bf.topMargin() == 0)
            bf.setTopMargin(style_.paragraphGap);
        if (!lists_.empty()) {
            bf.setIndent(lists_.back().format.indent());
        }
        newBlock(bf);
    }

    void exitFrame(QTextFrame* frame)
    {
        cursor_ = frame->lastCursorPosition();
        cursor_.movePosition(QTextCursor::NextCharacter);
        fresh_ = true;
        liFresh_ = false;
    }

    void insert(const QString& text, const QTextCharFormat& format)
    {
        if (text.isEmpty())
            return;
        if (fresh_) {
            // Loose text with no paragraph of its own (table cells, tight list items).
            fresh_ = false;
        }
        liFresh_ = false;
        QString shown = text;
        shown.replace(u'\n', QChar::LineSeparator);
        cursor_.insertText(shown, format);
        tailEnd_ = cursor_.position();
        tailFormat_ = format;
        tailPlain_ = false;
    }

    void flush()
    {
        if (pending_.isEmpty())
            return;
        const QString text = std::exchange(pending_, QString());
        const QTextCharFormat& current = formats_.back();
        if (linkDepth_ > 0 || !options_.syntaxes || options_.syntaxes->empty()) {
            insert(text, current);
            tailPlain_ = linkDepth_ == 0;
        } else {
            const std::vector<MdInline> nodes = applyInlineSyntaxes(text, *options_.syntaxes);
            for (const MdInline& node : nodes)
                insertNode(node, current);
            tailPlain_ = !nodes.empty() && !nodes.back().isLink();
        }
        tailRun_ = text;
    }

    void insertNode(const MdInline& node, const QTextCharFormat& current)
    {
        if (!node.isLink()) {
            insert(node.text, current);
            return;
        }
        QTextCharFormat f = current;
        f.merge(style_.link);
        f.setAnchor(true);
        f.setAnchorHref(node.href);
        insert(node.text, f);
    }

    // A back-quoted command is a link, not code: the syntaxes that claim code spans see it whole.
    void emitCodeSpan()
    {
        const QString content = std::exchange(codeSpan_, QString());
        if (linkDepth_ == 0 && options_.syntaxes) {
            const QString quoted = u'`' + content + u'`';
            for (const auto& syntax : *options_.syntaxes) {
                if (!syntax->claimsCodeSpans())
                    continue;
                const auto match = syntax->pattern().match(quoted, 0, QRegularExpression::NormalMatch,
                                                           QRegularExpression::AnchorAtOffsetMatchOption);
                if (match.hasMatch() && match.capturedLength() == quoted.size()) {
                    std::vector<MdInline> nodes;
                    syntax->onMatch(quoted, match, nodes);
                    for (const MdInline& node : nodes)
                        insertNode(node, formats_.back());
                    return;
                }
            }
        }
        insert(content, merged(style_.inlineCode));
    }

    QTextDocument& doc_;
    const MarkdownStyle& style_;
    const MarkdownLayoutOptions& options_;
    QTextCursor cursor_;
    std::vector<QTextCharFormat> formats_;
    std::vector<ListState> lists_;
    std::vector<QTextFrame*> frames_;
    QTextTable* table_ = nullptr;
    int row_ = -1;
    int col_ = -1;
    bool fresh_ = true;
    bool liFresh_ = false;
    bool inCode_ = false;
    bool inCodeSpan_ = false;
    bool inHtmlBlock_ = false;
    int linkDepth_ = 0;
    QString pending_;
    QString codeSpan_;
    MdCodeBlock code_;
    std::vector<QTextTable*> tables_;
    MarkdownStreamState* stream_ = nullptr;
    const QByteArray* source_ = nullptr;
    int keep_ = 0;
    int until_ = std::numeric_limits<int>::max();
    bool afterContext_ = false;
    bool codeResume_ = false;
    bool codeResumeFailed_ = false;
    MarkdownStreamState::CodeTail tail_;
    QTextCursor codeLine_;
    bool lastWasTable_ = false; // the last top-level block was a table
    int tailEnd_ = -1;          // after the last text inserted
    QTextCharFormat tailFormat_;
    QString tailRun_;
    bool tailPlain_ = false;
    qsizetype tailSourceEnd_ = -1;
    int depth_ = 0;
    int topIndex_ = -1;
    bool skipping_ = false;
    int codeCount_ = 0;
    int keptCodes_ = 0;
    int resumedAt_ = 0;
};

void mdLayoutPrepare(QTextDocument& doc, const MarkdownStyle& style)
{
    doc.clear();
    doc.setDocumentMargin(0);
    doc.setDefaultFont(style.base.font());
    doc.setUndoRedoEnabled(false);
}

} // namespace

QString MdCodeBlock::textWithoutTrailingNewline() const
{
    return text.endsWith(u'\n') ? text.left(text.size() - 1) : text;
}

namespace {

// md4c over the text into the builder; false when md4c gave up.
bool mdLayoutParse(const QByteArray& utf8, MdDocBuilder& builder)
{
    MD_PARSER parser{};
    parser.abi_version = 0;
    // GitHub's tables, strike-through and task lists; bare addresses are the chat's own syntax,
    // so md4c's permissive autolinks stay off. Raw HTML is reported and shown as text.
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
    parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<MdDocBuilder*>(u)->enterBlock(t, d); };
    parser.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<MdDocBuilder*>(u)->leaveBlock(t, d); };
    parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<MdDocBuilder*>(u)->enterSpan(t, d); };
    parser.leave_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<MdDocBuilder*>(u)->leaveSpan(t, d); };
    parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
        return static_cast<MdDocBuilder*>(u)->text(t, s, n);
    };
    return md_parse(utf8.constData(), static_cast<MD_SIZE>(utf8.size()), &parser, &builder) == 0;
}

bool mdLayoutWordChar(QChar c)
{
    return c.unicode() < 128 && c.isLetterOrNumber();
}

// Whether the characters added to a text that ends in a letter or digit stay text of its last run:
// letters, digits, spaces and punctuation that opens or closes nothing, ending in a letter or digit
// (trailing spaces are not shown). After a number that starts its line's text, punctuation may
// make it a list.
bool mdLayoutPlainAddition(const QString& text, const QString& added)
{
    static const QString punctuation = QStringLiteral(" ,.;:?!'\"()-=+/%@");
    if (added.isEmpty() || !mdLayoutWordChar(added.back()))
        return false;
    bool punctuated = false;
    for (const QChar c : added) {
        if (mdLayoutWordChar(c))
            continue;
        if (!punctuation.contains(c))
            return false;
        punctuated = true;
    }
    if (!punctuated)
        return true;
    qsizetype number = text.size();
    while (number > 0 && text.at(number - 1).isDigit())
        --number;
    if (number == text.size() || (number > 0 && mdLayoutWordChar(text.at(number - 1))))
        return true; // the last word holds a letter
    const QStringView before = QStringView(text).mid(text.lastIndexOf(u'\n') + 1, number - text.lastIndexOf(u'\n') - 1);
    return std::any_of(before.begin(), before.end(), [](QChar c) { return c.isLetter(); });
}

// Whether the text ends in a word of ASCII letters and digits that the document holds just before
// `end`, with nothing but block and frame marks after it: adding to that word changes nothing else.
bool mdLayoutEndsInWord(const QTextDocument& doc, const QString& text, int end)
{
    if (end < 0)
        return false;
    qsizetype word = text.size();
    while (word > 0 && mdLayoutWordChar(text.at(word - 1)))
        --word;
    const qsizetype length = text.size() - word;
    if (length == 0 || end < length || end >= doc.characterCount())
        return false;
    for (qsizetype i = 0; i < length; ++i)
        if (doc.characterAt(end - static_cast<int>(length - i)) != text.at(word + i))
            return false;
    for (int i = end; i < doc.characterCount() - 1; ++i) {
        const QChar c = doc.characterAt(i);
        if (c != QChar::ParagraphSeparator && c != QChar(0xFDD0) && c != QChar(0xFDD1))
            return false;
    }
    return true;
}

// Whether the line that ends just before `lineStart` holds nothing but spaces and tabs.
bool mdLayoutBlankLineBefore(const QByteArray& utf8, qsizetype lineStart)
{
    if (lineStart < 2) return false;
    for (qsizetype i = lineStart - 2; i >= 0 && utf8.at(i) != '\n'; --i)
        if (utf8.at(i) != ' ' && utf8.at(i) != '\t' && utf8.at(i) != '\r') return false;
    return true;
}

} // namespace

void layOutMarkdown(QTextDocument& doc, const QString& markdown, const MarkdownStyle& style,
                    const MarkdownLayoutOptions& options)
{
    mdLayoutPrepare(doc, style);
    MdDocBuilder builder(doc, style, options);
    if (!mdLayoutParse(markdown.toUtf8(), builder)) {
        layOutPlainMarkdownText(doc, markdown, style);
        return;
    }
    builder.finish();
}

int layOutMarkdownStreamed(QTextDocument& doc, const QString& markdown, const MarkdownStyle& style,
                           const MarkdownLayoutOptions& options, MarkdownStreamState& state)
{
    if (const std::optional<int> kept = extendMarkdownStreamed(doc, markdown, style, options, state))
        return *kept;
    state.tail = {};
    const QByteArray utf8 = markdown.toUtf8();
    // A reference definition anywhere can change links in blocks already laid out.
    // Just after blocks moved out, the document is laid out again from the first one left, so it
    // may be a new one.
    const bool keepable = state.style == &style && state.keep > 0 && (!doc.isEmpty() || state.keep == state.first)
                          && utf8.startsWith(state.settled) && !utf8.contains("]:");
    const int keep = keepable ? state.keep : 0;
    if (keep == 0) {
        state.first = 0;
        state.contentFrom = 0;
        state.base = 0;
    }
    const bool afterContext = keep > 0 && keep == state.first;
    // The first block to lay out again is a code box this call left in the document: its lines
    // but the last stay, and what stands before the box is not touched.
    const MarkdownStreamState::CodeTail tail = std::exchange(state.codeTail, {});
    const bool codeResume = keep > 0 && tail.block == keep && !doc.isEmpty() && tail.lineStart < doc.characterCount()
                            && static_cast<int>(state.blocks.size()) > keep;
    if (keep == 0 || afterContext) {
        if (!codeResume)
            mdLayoutPrepare(doc, style);
        state.blocks.resize(static_cast<size_t>(afterContext ? state.first + 1 : 0));
    }
    state.style = &style;
    state.keep = 0;
    // One change for the document's layout, from the first block laid out again: edits one by
    // one would each lay the document out again.
    QTextCursor edit(&doc);
    edit.beginEditBlock();
    MdDocBuilder builder(doc, style, options);
    builder.streamInto(state, keep, utf8);
    if (codeResume)
        builder.resumeCode(tail);
    else if (afterContext)
        state.contentFrom = builder.startAfterContext();
    else if (keep > 0)
        builder.resume();
    const bool parsed = mdLayoutParse(utf8, builder);
    if (parsed && builder.topLevelBlocks() > keep && !builder.codeResumeFailed())
        builder.finish();
    edit.endEditBlock();
    if (parsed && builder.codeResumeFailed()) {
        // The box's kept lines are not the text's: laid out whole.
        state = {};
        return layOutMarkdownStreamed(doc, markdown, style, options, state);
    }
    if (!parsed) {
        state = {};
        layOutPlainMarkdownText(doc, markdown, style);
        return 0;
    }
    if (keep > 0 && builder.topLevelBlocks() <= keep) {
        // The text no longer reaches past the kept blocks: laid out whole.
        state = {};
        return layOutMarkdownStreamed(doc, markdown, style, options, state);
    }
    // A block is final once the next one starts on a complete line: the last such block and
    // everything after it is laid out again next time.
    const qsizetype settled = utf8.lastIndexOf('\n') + 1;
    state.settled = utf8.left(settled);
    const int blocks = static_cast<int>(state.blocks.size());
    for (int b = blocks - 1; b >= 1; --b) {
        const qsizetype first = state.blocks[static_cast<size_t>(b)].firstText;
        if (first >= 0 && first < settled) {
            state.keep = b;
            break;
        }
    }
    // The last block begun on a complete line is final too when a block follows it after a blank
    // line and no later line can join it: then only the blocks of the unfinished line are open.
    if (const int last = state.keep; last >= 1 && last + 1 < blocks && state.blocks[static_cast<size_t>(last)].endsAtBlankLine
        && mdLayoutBlankLineBefore(utf8, settled))
        state.keep = last + 1;
    // Blocks laid out before the document were found final before; with a reference definition
    // no block is (it can change links anywhere).
    state.keep = utf8.contains("]:") ? 0 : std::max(state.keep, state.first);
    // The layout treats a block right after a table as part of the table's end (an empty one takes
    // no room): a document of its own ends before the table, unless a code box comes next. The
    // box goes after the empty block the table leaves, which the next document's first block
    // stands in for; the finished table is then laid out once, not with every chunk of the code.
    state.settle = state.keep;
    while (state.settle > state.first && state.blocks[static_cast<size_t>(state.settle)].afterTable
           && !state.blocks[static_cast<size_t>(state.settle)].codeBox)
        --state.settle;
    // Only the block the text ends in is open, and the text ends in its last plain run (a line
    // starting with "<" may become an HTML block as its word grows).
    const qsizetype lastLine = markdown.lastIndexOf(u'\n') + 1;
    if (state.keep == blocks - 1 && builder.tailSourceEnd() == utf8.size() && !QStringView(markdown).mid(lastLine).contains(u'<')
        && mdLayoutEndsInWord(doc, markdown, builder.tailEnd()))
        state.tail = {&doc, builder.tailEnd(), doc.characterCount(), builder.tailRun(), builder.tailFormat(), markdown, builder.codeBlocks()};
    return builder.keptCodeBlocks();
}

std::optional<int> extendMarkdownStreamed(QTextDocument& doc, const QString& markdown, const MarkdownStyle& style,
                                          const MarkdownLayoutOptions& options, MarkdownStreamState& state)
{
    MarkdownStreamState::TextTail& tail = state.tail;
    if (tail.end < 0 || tail.doc != &doc || state.style != &style || doc.characterCount() != tail.chars
        || markdown.size() <= tail.text.size() || !markdown.startsWith(tail.text))
        return std::nullopt;
    const QString added = markdown.mid(tail.text.size());
    if (!mdLayoutPlainAddition(tail.text, added) || !mdLayoutEndsInWord(doc, tail.text, tail.end))
        return std::nullopt;
    // The chat's syntaxes see the run whole: the longer word must not start or end a match.
    if (options.syntaxes && !options.syntaxes->empty()) {
        const std::vector<MdInline> before = applyInlineSyntaxes(tail.run, *options.syntaxes);
        std::vector<MdInline> after = applyInlineSyntaxes(tail.run + added, *options.syntaxes);
        if (before.empty() || after.size() != before.size() || after.back().isLink() || after.back().text != before.back().text + added)
            return std::nullopt;
        after.back() = before.back();
        if (after != before)
            return std::nullopt;
    }
    QTextCursor at(&doc);
    at.setPosition(tail.end);
    at.insertText(added, tail.format);
    tail.end += static_cast<int>(added.size());
    tail.chars = doc.characterCount();
    tail.run += added;
    tail.text = markdown;
    return tail.codeBlocks;
}

std::optional<MarkdownPiecePlace> layOutMarkdownSettledPiece(QTextDocument& piece, const QString& markdown, const MarkdownStyle& style,
                                                             const MarkdownLayoutOptions& options, MarkdownStreamState& state)
{
    if (state.settle <= state.first || static_cast<int>(state.blocks.size()) <= state.settle)
        return std::nullopt;
    const QByteArray utf8 = markdown.toUtf8();
    mdLayoutPrepare(piece, style);
    MarkdownStreamState scratch = state; // what the stream knows stays as the streamed call left it
    QTextCursor edit(&piece);
    edit.beginEditBlock();
    MdDocBuilder builder(piece, style, options);
    builder.streamInto(scratch, state.first, utf8);
    builder.stopAt(state.settle);
    MarkdownPiecePlace place{state.first > 0 ? builder.startAfterContext() : 0, state.base};
    const bool parsed = mdLayoutParse(utf8, builder);
    if (parsed)
        builder.finish();
    edit.endEditBlock();
    if (!parsed)
        return std::nullopt;
    // The streamed document now starts at the first block that did not move, laid out again.
    state.base += state.blocks[static_cast<size_t>(state.settle)].position - state.contentFrom;
    state.first = state.keep = state.settle;
    state.codeTail = {}; // the streamed document is laid out anew
    state.tail = {};
    return place;
}

void setMarkdownPieceLead(QTextDocument& piece, double lead)
{
    const QTextBlock stand = piece.begin();
    QTextBlockFormat f = stand.blockFormat();
    if (f.lineHeightType() == QTextBlockFormat::FixedHeight && f.lineHeight() == lead)
        return;
    f.setLineHeight(lead, QTextBlockFormat::FixedHeight);
    QTextCursor(stand).setBlockFormat(f);
}

void layOutPlainMarkdownText(QTextDocument& doc, const QString& text, const MarkdownStyle& style)
{
    mdLayoutPrepare(doc, style);
    QTextCursor cursor(&doc);
    QTextBlockFormat bf;
    bf.setLineHeight(style.lineHeightPercent, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(bf);
    QString shown = text;
    shown.replace(u'\n', QChar::LineSeparator);
    cursor.insertText(shown, style.base);
}

QTextFrame* insertMarkdownCodeFrame(QTextCursor& cursor, const MarkdownStyle& style)
{
    QTextFrameFormat f;
    f.setProperty(kMdBoxKindProperty, static_cast<int>(MarkdownBoxKind::codeBlock));
    f.setPadding(style.codeBlockPadding);
    f.setTopMargin(cursor.block().length() > 1 || cursor.block().previous().isValid() ? 8 : 0);
    f.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    QTextFrame* frame = cursor.insertFrame(f);
    QTextBlockFormat bf;
    bf.setLineHeight(130, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(bf);
    cursor.setBlockCharFormat(style.codeBlockText);
    return frame;
}

void defaultMarkdownPreBuilder(QTextCursor& cursor, const MdCodeBlock& code, const MarkdownStyle& style)
{
    if (!code.boxKept)
        insertMarkdownCodeFrame(cursor, style);
    const QStringList lines = code.textWithoutTrailingNewline().split(u'\n');
    for (qsizetype i = code.keptLines; i < lines.size(); ++i) {
        if (i > code.keptLines)
            insertMarkdownCodeLineBreak(cursor, style);
        cursor.insertText(lines[i], style.codeBlockText);
    }
}

void insertMarkdownCodeLineBreak(QTextCursor& cursor, const MarkdownStyle& style)
{
    cursor.insertBlock(cursor.blockFormat(), style.codeBlockText);
}

MarkdownBoxKind markdownBoxKindOf(const QTextFormat& format)
{
    return static_cast<MarkdownBoxKind>(format.intProperty(kMdBoxKindProperty));
}

namespace {

void mdLayoutPaintFrames(QPainter& painter, QTextDocument& doc, QTextFrame* parent, const MarkdownStyle& style)
{
    for (QTextFrame* frame : parent->childFrames()) {
        const MarkdownBoxKind kind = markdownBoxKindOf(frame->frameFormat());
        const QRectF r = doc.documentLayout()->frameBoundingRect(frame);
        if (kind == MarkdownBoxKind::codeBlock) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(style.codeBlockFill);
            painter.drawRoundedRect(r, style.codeBlockRadius, style.codeBlockRadius);
        } else if (kind == MarkdownBoxKind::quote) {
            const double lw = style.quoteLineWidth;
            const QRectF box = r.adjusted(0, frame->frameFormat().topMargin(), 0, -frame->frameFormat().bottomMargin());
            painter.fillRect(box, style.quoteFill);
            painter.fillRect(QRectF(box.left(), box.top(), lw, box.height()), style.quoteLine);
        }
        mdLayoutPaintFrames(painter, doc, frame, style);
    }
}

} // namespace

void drawMarkdownDocument(QPainter& painter, QTextDocument& doc, const MarkdownStyle& style, const QRectF& clip,
                          const QList<QAbstractTextDocumentLayout::Selection>& selections)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    mdLayoutPaintFrames(painter, doc, doc.rootFrame(), style);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (markdownBoxKindOf(b.blockFormat()) != MarkdownBoxKind::rule)
            continue;
        const QRectF r = doc.documentLayout()->blockBoundingRect(b);
        painter.fillRect(QRectF(r.left(), r.top() + r.height() / 2, r.width(), 1), style.ruleColor);
    }
    painter.restore();
    QAbstractTextDocumentLayout::PaintContext ctx;
    if (!clip.isEmpty())
        ctx.clip = clip;
    ctx.palette.setColor(QPalette::Text, style.base.foreground().color());
    ctx.selections = selections;
    doc.documentLayout()->draw(&painter, ctx);
}
