#pragma once
// Read-only prose written by people or agents (an announcement, a description): plain text as
// it is, Markdown (with stranded emphasis lines repaired) in the prose style. As tall as its
// content; callers scroll it. Links open through the link launcher; raw HTML shows as text.

#include "app/core/markdown/markdown_layout.h"

#include <QTextDocument>
#include <QWidget>

class MarkdownProseView : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownProseView(QString text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(QString text);
    bool rendersMarkdown() const { return markdown_; }
    // How often the document was laid out: once per text and width it was asked for.
    int layoutPasses() const { return passes_; }
    QTextDocument& document() { return doc_; }
    // The link target under a point of the view; empty when none.
    QString linkAt(QPointF pos);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void relayout();
    // Lays the document out at that width unless it stands at it already: each change of the
    // page size lays the whole document out again, the same width too.
    void layOutAt(int width) const;

    QString text_;
    bool markdown_ = false;
    MarkdownStyle style_;
    mutable QTextDocument doc_;
    mutable int laidOutWidth_ = -1;
    mutable int passes_ = 0;
};
