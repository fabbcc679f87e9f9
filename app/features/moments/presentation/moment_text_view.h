#pragma once
// A moment's text on its card: Markdown when it looks like it, else as written, in the prose
// style; a click on a link opens it. The laid-out documents are kept per text, width and
// colours in layouts the page shares among its cards, so a card bound to a moment that was
// shown before at that width paints it without shaping the text again.
//
//   auto layouts = std::make_shared<MomentTextLayouts>();
//   auto* text = new MomentTextView(layouts, moment.text, card);
//   text->setText(other.text);            // laid out once per text and width

#include "app/core/markdown/markdown_layout.h"

#include <QHash>
#include <QTextDocument>
#include <QWidget>

#include <memory>

class MomentTextLayouts {
public:
    explicit MomentTextLayouts(int capacity = 256) : capacity_(capacity) {}
    // The text laid out at the width in that style; `styleKey` names the style's colours.
    std::shared_ptr<QTextDocument> at(const QString& text, int width, const MarkdownStyle& style, const QString& styleKey);
    // How many documents were laid out.
    int layoutsMade() const { return made_; }
    int kept() const { return static_cast<int>(entries_.size()); }

private:
    struct Entry {
        std::shared_ptr<QTextDocument> doc;
        quint64 used = 0;
    };
    int capacity_;
    quint64 clock_ = 0;
    int made_ = 0;
    QHash<QString, Entry> entries_;
};

class MomentTextView : public QWidget {
    Q_OBJECT
public:
    MomentTextView(std::shared_ptr<MomentTextLayouts> layouts, QString text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(QString text);
    // The link target under a point of the view; empty when none.
    QString linkAt(QPointF pos) const;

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
    // The style of the palette above the view; the documents follow when its colours changed.
    void restyle();
    QTextDocument& documentAt(int width) const;

    std::shared_ptr<MomentTextLayouts> layouts_;
    QString text_;
    MarkdownStyle style_;
    QString styleKey_;
    mutable std::shared_ptr<QTextDocument> doc_;
    mutable int docWidth_ = -1;
};
