#pragma once
// The card of a link preview: a 56 px thumbnail tile, the title, in a bubble the description,
// and the host. Above the composer (draft mode) it has a close button and one title line;
// in a bubble a click opens the link through the link launcher.

#include "app/core/models/fragment.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

class LinkPreviewCard : public QWidget {
    Q_OBJECT
public:
    // With onDismiss the card is in draft mode.
    LinkPreviewCard(LinkPreviewFragment preview, std::function<void()> onDismiss = {}, QWidget* parent = nullptr);
    const LinkPreviewFragment& preview() const { return preview_; }
    bool draftMode() const { return bool(onDismiss_); }
    QToolButton* dismissButton() const { return dismiss_; }
    // The URL's host, or empty when it does not parse.
    static QString hostOf(const QString& url);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    LinkPreviewFragment preview_;
    std::function<void()> onDismiss_;
    QToolButton* dismiss_ = nullptr;
};
