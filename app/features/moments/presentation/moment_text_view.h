#pragma once
// A moment's text on its card, Markdown or plain, laid out once per width: the document is
// built when the text or the theme changes and laid out again only when the width does, so
// measuring, placing and painting a card while the feed scrolls shape nothing anew.
//
//   auto* text = new MomentTextView(moment.text, card);

#include "app/core/markdown/markdown_layout.h"

#include <QTextDocument>
#include <QWidget>

class MomentTextView : public QWidget {
    Q_OBJECT
public:
    explicit MomentTextView(QString text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    // How often the document was laid out: once per width it was asked for.
    int layoutPasses() const { return passes_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    // Lays the document out at that width unless it stands at it already.
    void layOut(int width) const;
    QString linkAt(QPointF pos) const;

    QString text_;
    MarkdownStyle style_;
    mutable QTextDocument doc_;
    mutable int laidOutWidth_ = -1;
    mutable int passes_ = 0;
};
