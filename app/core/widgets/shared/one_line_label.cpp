/*
 * Keeps the whole text in full_ and gives QLabel only what fits, so that a new text, a resize or a
 * font change cuts again from the whole text and not from a shortened one.
 */
#include "app/core/widgets/shared/one_line_label.h"

#include <QEvent>
#include <QFontMetrics>

OneLineLabel::OneLineLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(text);
}

void OneLineLabel::setText(const QString& text)
{
    full_ = text;
    elide();
    updateGeometry();
}

QSize OneLineLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    // Measured from the whole text, so a shortened label still reports the width it would need.
    return {fontMetrics().horizontalAdvance(full_) + 2 * margin() + m.left() + m.right(), QLabel::sizeHint().height()};
}

QSize OneLineLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void OneLineLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void OneLineLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void OneLineLabel::elide()
{
    const int room = contentsRect().width();
    // With no width yet, the text is passed on uncut.
    const QString shown = room <= 0 ? full_ : fontMetrics().elidedText(full_, Qt::ElideRight, room);
    if (shown != QLabel::text()) QLabel::setText(shown);
}
