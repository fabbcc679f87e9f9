/*
 * Swaps its single child for a freshly built one whenever the pointer enters or leaves, and
 * announces the change after the new content is in place.
 */
#include "app/core/widgets/desktop/hoverable.h"

#include <QVBoxLayout>

Hoverable::Hoverable(Builder builder, std::optional<Qt::CursorShape> cursor, QWidget* parent)
    : QWidget(parent), builder_(std::move(builder))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (cursor) setCursor(*cursor);
    rebuild();
}

void Hoverable::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void Hoverable::leaveEvent(QEvent* event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void Hoverable::setHovered(bool hovered)
{
    if (hovered == hovered_) return;
    hovered_ = hovered;
    rebuild();
    emit hoverChanged(hovered);
}

void Hoverable::rebuild()
{
    QWidget* next = builder_(hovered_);
    ++builds_;
    if (content_) {
        layout()->removeWidget(content_);
        // Deferred deletion lets the old content outlive the event being handled. A builder that
        // returns null leaves the holder empty.
        content_->deleteLater();
    }
    content_ = next;
    if (content_) layout()->addWidget(content_);
}
