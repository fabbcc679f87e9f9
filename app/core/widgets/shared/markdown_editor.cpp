/*
 * Colours Markdown source while it is typed and provides the editor around it. The editor watches
 * input method events and tells its highlighter when a composition is open; the highlighter then
 * leaves lines plain until it ends. A separate helper counts characters as a reader sees them.
 */
#include "app/core/widgets/shared/markdown_editor.h"

#include "app/core/markdown/markdown_highlight.h"
#include "app/core/shell/app_palette_context.h"

#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QTextBoundaryFinder>

MarkdownLineHighlighter::MarkdownLineHighlighter(QTextDocument* doc, QWidget* paletteSource)
    : QSyntaxHighlighter(doc), paletteSource_(paletteSource)
{
}

void MarkdownLineHighlighter::setComposing(bool composing)
{
    // Each change runs the whole document through highlightBlock again, so repeated preedit events
    // must stop here.
    if (composing_ == composing)
        return;
    composing_ = composing;
    rehighlight();
}

void MarkdownLineHighlighter::highlightBlock(const QString& text)
{
    // Setting no format leaves the line plain, because QSyntaxHighlighter starts each block with
    // cleared formats.
    if (composing_)
        return;
    const AppPalette& palette = AppPaletteContext::palette(paletteSource_);
    int pos = 0;
    // Runs carry no positions, so each one starts where the lengths before it end; they must cover
    // the line in order.
    for (const MdHighlightRun& run : markdownHighlightLine(text, palette)) {
        QTextCharFormat f;
        f.setForeground(run.style.foreground);
        if (run.style.weight != 400)
            f.setFontWeight(run.style.weight);
        if (run.style.italic)
            f.setFontItalic(true);
        if (run.style.monospace)
            f.setFontFamilies({QStringLiteral("monospace")});
        if (run.style.background.isValid())
            f.setBackground(run.style.background);
        setFormat(pos, static_cast<int>(run.text.size()), f);
        pos += static_cast<int>(run.text.size());
    }
}

MarkdownEditor::MarkdownEditor(QWidget* parent)
    : QPlainTextEdit(parent), highlighter_(new MarkdownLineHighlighter(document(), this))
{
    setObjectName(QStringLiteral("markdownEditor"));
}

void MarkdownEditor::inputMethodEvent(QInputMethodEvent* event)
{
    // The state is switched before the base class changes the text, so highlighting it triggers
    // already follows the new state.
    highlighter_->setComposing(!event->preeditString().isEmpty());
    QPlainTextEdit::inputMethodEvent(event);
}

void MarkdownEditor::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    if (extras_) {
        menu->addSeparator();
        extras_(menu);
    }
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

int graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Boundaries are reported after each cluster and -1 at the end: "ab" gives 1, 2, -1 and so
    // counts 2.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}
