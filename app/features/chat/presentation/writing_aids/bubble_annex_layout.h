#pragma once
// The annexes of a text bubble, measured and painted with the row: the reply quote above the
// text, then the contact or mini-app card and the link preview card below it. A click on a
// card gives the link it opens (the profile deep link, the mini-app or the page).

#include "app/core/theme/app_palette.h"
#include "app/features/chat/logic/writing_aids/bubble_annexes.h"

#include <QPainter>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

class BubbleAnnexLayout {
public:
    BubbleAnnexLayout(const Message& message, const QString& text, const AppPalette& palette, int maxWidth);

    const BubbleAnnexes& annexes() const { return annexes_; }
    bool showsContent() const;
    // Places the quote at top; returns the space it takes (with the gap below it).
    int layoutQuote(int left, int top);
    // Places the cards from top on; widens width to the widest card; returns the new bottom.
    int layoutCards(int left, int top, int& width);
    void translate(QPoint by);
    void paint(QPainter& p) const;
    std::optional<QString> linkAt(QPoint point) const;

    QString quoteName() const { return quoteName_; }
    QString quotePreview() const { return quotePreview_; }
    QRect quoteRect() const { return quote_; }
    QRect userCardRect() const { return userCard_; }
    QRect zandelCardRect() const { return zandelCard_; }
    QRect previewRect() const { return preview_; }

private:
    const AppPalette& palette_;
    int maxWidth_;
    BubbleAnnexes annexes_;
    std::vector<BubbleAnnexSlot> order_;
    QString quoteName_;
    QString quotePreview_;
    QRect quote_;
    QRect userCard_;
    QRect zandelCard_;
    QRect preview_;
    QRect previewText_;
};
