#pragma once
// The quote of the message being answered: an accent bar, the quoted sender's name and one
// line of the quoted text. Above the composer it carries a close button that drops the reply;
// with a tap action the whole block reacts to the pointer.
//
//   auto* quote = new ReplyQuoteBlock(reply, [=] { draft->setState(std::nullopt); }, {}, parent);
//   quote->setName(name);

#include "app/core/models/reply_ref.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

// The close mark of the quote: a small cross, darker while the pointer is over it.
class ReplyQuoteCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ReplyQuoteCloseButton(QWidget* parent = nullptr);
    QColor crossColor() const;
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

class ReplyQuoteBlock : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    ReplyQuoteBlock(ReplyRef reply, std::function<void()> onDismiss = {}, std::function<void()> onTap = {},
                    QWidget* parent = nullptr);

    const ReplyRef& reply() const { return reply_; }
    // The sender's name as the names provider resolves it; empty hides the name line.
    void setName(const QString& name);
    QString name() const { return name_; }
    // One line of the quoted fragments, or "[Empty]".
    QString previewText() const { return preview_; }
    ReplyQuoteCloseButton* closeButton() const { return close_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

private:
    ReplyRef reply_;
    std::function<void()> onDismiss_;
    std::function<void()> onTap_;
    QString name_;
    QString preview_;
    ReplyQuoteCloseButton* close_ = nullptr;
};
