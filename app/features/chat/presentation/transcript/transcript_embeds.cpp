/*
 * Keeps at most one factory-made widget per row, stored under the row's key with a fingerprint of
 * the message content it was made from. The view asks ensure for a row's widget, and place then
 * lays the widgets over their measured rows as the view scrolls. A widget's layout request travels
 * back through the event filter and has its row measured again. Widgets are children of the
 * viewport and are held by QPointer, so each use checks for null.
 */
#include "app/features/chat/presentation/transcript/transcript_embeds.h"

#include "app/features/chat/presentation/transcript/transcript_row_fingerprint.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"

#include <QEvent>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <cmath>

void TranscriptEmbeds::setFactory(Factory factory)
{
    // Widgets from the old factory go with it, so ensure builds each one afresh through the new
    // factory.
    factory_ = std::move(factory);
    for (const Embed& e : embeds_)
        if (e.widget) e.widget->deleteLater();
    embeds_.clear();
}

// Needs a factory and a valid row index. An unchanged fingerprint returns the stored widget; a
// changed one replaces it.
QWidget* TranscriptEmbeds::ensure(qsizetype index)
{
    if (!factory_) return nullptr;
    const QString& key = v_.keys_[static_cast<size_t>(index)];
    const Message& m = v_.rows_.messages.at(index);
    const size_t content = transcriptEmbedContent(m);
    auto it = embeds_.find(key);
    if (it != embeds_.end() && it->content == content) return it->widget;
    if (it != embeds_.end() && it->widget) it->widget->deleteLater();
    QWidget* widget = factory_(m, v_.viewport());
    if (widget) {
        widget->installEventFilter(this);
        widget->hide();
    }
    // A null result is stored too, so the factory is not asked again for that row until its
    // content changes.
    embeds_.insert(key, Embed{content, widget});
    return widget;
}

QWidget* TranscriptEmbeds::of(const QString& rowKey) const
{
    const auto it = embeds_.constFind(rowKey);
    return it == embeds_.constEnd() ? nullptr : it->widget.data();
}

void TranscriptEmbeds::keepWithin(const QSet<QString>& liveKeys)
{
    for (auto it = embeds_.begin(); it != embeds_.end();) {
        if (liveKeys.contains(it.key())) {
            ++it;
            continue;
        }
        if (it->widget) it->widget->deleteLater();
        it = embeds_.erase(it);
    }
}

bool TranscriptEmbeds::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest) {
        for (auto it = embeds_.cbegin(); it != embeds_.cend(); ++it) {
            if (it->widget != watched) continue;
            // The widget wants another height (a card that turned into its record): measure
            // the row again once the widget has settled.
            QPointer<TranscriptView> view(&v_);
            // The key is copied because the entry may be gone when the queued call runs.
            const QString key = it.key();
            QMetaObject::invokeMethod(&v_, [view, key] { if (view) view->remeasureRow(key); }, Qt::QueuedConnection);
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TranscriptEmbeds::place()
{
    if (embeds_.isEmpty()) return;
    const double vh = v_.viewport()->height();
    const double viewTop = v_.viewTop_;
    const auto& tops = v_.tops_;
    QSet<QString> shown;
    // Covers half a viewport beyond each edge: with viewTop 1000 and height 800, from the row at
    // 600 to rows starting before 2200.
    for (qsizetype i = std::max<qsizetype>(0, v_.rowAt(viewTop - vh / 2)); i < static_cast<qsizetype>(tops.size()) && tops[i] < viewTop + 1.5 * vh; ++i) {
        const auto it = embeds_.constFind(v_.keys_[static_cast<size_t>(i)]);
        if (it == embeds_.constEnd() || !it->widget || !v_.known_[i]) continue;
        const auto layout = v_.layouts_.value(v_.keys_[static_cast<size_t>(i)]);
        if (!layout || layout->embedRect().isNull()) continue;
        const QRect r = layout->embedRect().translated(0, static_cast<int>(std::round(tops[i] - viewTop)));
        it->widget->setGeometry(r);
        it->widget->setEnabled(!v_.selecting_);
        it->widget->show();
        shown.insert(it.key());
    }
    for (auto it = embeds_.cbegin(); it != embeds_.cend(); ++it)
        if (it->widget && !shown.contains(it.key())) it->widget->hide();
}
