#include "app/features/chat/presentation/transcript/transcript_moved_pixels.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <iterator>

QRect TranscriptMovedPixels::uncoveredArea() const
{
    // The widgets above the viewport: the room's floating cues, the list's resize strip along
    // the left edge.
    QWidget* vp = viewport_;
    QRect area = vp->rect();
    for (const QWidget* w = vp; w && !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        bool above = false;
        for (QObject* child : parent->children()) {
            auto* sibling = qobject_cast<QWidget*>(child);
            if (!sibling || sibling->isWindow() || !sibling->isVisible()) continue;
            if (!above) {
                above = sibling == w;
                continue;
            }
            const QRect r = QRect(vp->mapFrom(parent, sibling->geometry().topLeft()), sibling->size()) & area;
            if (r.isEmpty()) continue;
            const QRect options[] = {QRect(QPoint(area.left(), r.bottom() + 1), area.bottomRight()),
                                     QRect(area.topLeft(), QPoint(area.right(), r.top() - 1)),
                                     QRect(QPoint(r.right() + 1, area.top()), area.bottomRight()),
                                     QRect(area.topLeft(), QPoint(r.left() - 1, area.bottom()))};
            area = *std::max_element(std::begin(options), std::end(options), [](const QRect& a, const QRect& b) {
                return qint64(std::max(0, a.width())) * std::max(0, a.height()) < qint64(std::max(0, b.width())) * std::max(0, b.height());
            });
        }
    }
    return area.isValid() ? area : QRect();
}

bool TranscriptMovedPixels::caches(bool allowed) const
{
    return allowed && viewport_->devicePixelRatioF() == 1 && uncoveredArea() != viewport_->rect();
}

void TranscriptMovedPixels::move(int dy)
{
    QWidget* vp = viewport_;
    const QRect area = uncoveredArea();
    if (area.height() <= std::abs(dy) || area.width() < vp->width() / 2) {
        vp->update();
        return;
    }
    // The copy stands in only while it holds the whole view: else (a second move before a
    // paint, a copy just made) all is painted once.
    const QRegion rest = QRegion(vp->rect()) - area;
    const bool copy = !rest.isEmpty() && vp->devicePixelRatioF() == 1;
    if (copy && (!stale_.isEmpty() || !expected_.isEmpty() || copy_.size() != vp->size())) {
        vp->update();
        return;
    }
    vp->scroll(0, dy, area);
    if (!copy) {
        stale_ = vp->rect(); // the copy did not follow this move
        if (!rest.isEmpty()) vp->update(rest);
        return;
    }
    vp->update(rest);
    copy_.scroll(0, dy, copy_.rect());
    stale_ = dy > 0 ? QRect(0, 0, vp->width(), dy) : QRect(0, vp->height() + dy, vp->width(), -dy);
    expected_ = rest | (QRegion(area) - area.translated(0, dy));
}

void TranscriptMovedPixels::paint(const QRegion& region, bool caching, const std::function<void(QPainter&, const QRect&)>& paintRows)
{
    QWidget* vp = viewport_;
    const QRegion asked = region & vp->rect();
    if (!caching) {
        stale_ = vp->rect();
        expected_ = QRegion();
        QPainter painter(vp);
        paintRows(painter, asked.boundingRect());
        return;
    }
    if (copy_.size() != vp->size()) {
        copy_ = QPixmap(vp->size());
        stale_ = vp->rect();
    }
    // Right after a move, with nothing else asked for since, only what the copy lacks is painted:
    // the rest (under the widgets over the view) comes from the moved copy.
    const QRegion render = !expected_.isEmpty() && (asked - expected_).isEmpty() ? asked & stale_ : asked;
    expected_ = QRegion();
    if (!render.isEmpty()) {
        QPainter painter(&copy_);
        // What a painter on the viewport starts with.
        painter.setFont(vp->font());
        painter.setPen(vp->palette().color(vp->foregroundRole()));
        painter.setBackground(vp->palette().brush(vp->backgroundRole()));
        painter.setClipRegion(render);
        paintRows(painter, render.boundingRect());
    }
    stale_ -= render;
    QPainter painter(vp);
    painter.drawPixmap(0, 0, copy_);
}
