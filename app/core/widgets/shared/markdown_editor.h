#pragma once
// The Markdown text area: plain text whose lines are highlighted as they are typed, drawn plain
// while an input method composes.

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>

#include <functional>

class MarkdownLineHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit MarkdownLineHighlighter(QTextDocument* doc, QWidget* paletteSource);
    void setComposing(bool composing);
    bool composing() const { return composing_; }

protected:
    void highlightBlock(const QString& text) override;

private:
    QWidget* paletteSource_;
    bool composing_ = false;
};

class MarkdownEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MarkdownEditor(QWidget* parent = nullptr);
    MarkdownLineHighlighter* highlighter() const { return highlighter_; }
    // Extra entries after the standard ones of the context menu (empty: standard only).
    void setContextMenuExtras(std::function<void(QMenu*)> extras) { extras_ = std::move(extras); }

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    MarkdownLineHighlighter* highlighter_;
    std::function<void(QMenu*)> extras_;
};

// User-perceived characters (grapheme clusters): an emoji sequence counts once.
int graphemeCount(const QString& text);
