/*
 * Paints a small status icon and keeps its turning and its cross-fade in step with a status pushed
 * in from outside. Two tweens drive the repaints: one runs a single turn at a time and is started
 * again from its own done callback, the other blends the previous icon into the current one. The
 * tempo is read when a turn starts, so a new pace shows from the next turn on. The rail icon
 * listens to the activity list, hands the first entry's status to the glyph and raises the tempo
 * for a while when that entry's count moves.
 */
#include "app/core/widgets/shared/sync_status_glyph.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTurningShare = 0.82;

// 24-unit line icons of this project.
constexpr const char* kArrows =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M20 12a8 8 0 0 1-13.7 5.6"/><path d="M4 12a8 8 0 0 1 13.7-5.6"/><path d="M18 2.5v4.3h-4.3"/><path d="M6 21.5v-4.3h4.3"/></svg>)";
constexpr const char* kCheck =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M4.5 12.5l5 5 10-11"/></svg>)";
constexpr const char* kProblem =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M20 12a8 8 0 0 1-13.7 5.6"/><path d="M4 12a8 8 0 0 1 13.7-5.6"/><path d="M6 21.5v-4.3h4.3"/><path d="M12 8v4.5"/><path d="M12 15.8v.2"/></svg>)";

const char* iconOf(SyncActivityStatus s)
{
    switch (s) {
    case SyncActivityStatus::done: return kCheck;
    case SyncActivityStatus::error: return kProblem;
    // Waiting and running land here, the same two statuses that turns() accepts.
    default: return kArrows;
    }
}

QColor colourOf(SyncActivityStatus s, const AppPalette& p)
{
    switch (s) {
    case SyncActivityStatus::done: return KitRoles::successForeground(p);
    case SyncActivityStatus::error: return KitRoles::danger(p);
    default: return KitRoles::textSecondary(p);
    }
}

} // namespace

int syncGlyphCycleMs(double tempo)
{
    // A tempo of 0.5 gives 2400 - 500 = 1900 ms; a tempo of 2 is clamped to 1 and gives 1400.
    const double t = std::clamp(tempo, 0.0, 1.0);
    return static_cast<int>(std::lround(2400 + (1400 - 2400) * t));
}

double syncGlyphTurnAt(double t)
{
    // Ending on exactly 1 hides the restart, because a full turn looks the same as none. At t =
    // 0.41 the curve gets 0.41 / 0.82 = 0.5.
    if (t >= kTurningShare) return 1.0;
    return kitCurveAt(KitCurve::easeInOut, std::max(0.0, t) / kTurningShare);
}

SyncStatusGlyph::SyncStatusGlyph(SyncActivityStatus status, int size, QWidget* parent)
    : QWidget(parent), status_(status), previous_(status), cycle_([this] { update(); }), fade_([this] { update(); }, 1.0)
{
    setFixedSize(size, size);
    // Lets clicks through to the parent, so the rail icon gets those that land on its glyph.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Each finished turn starts the next one here, which is where a changed tempo is picked up. A
    // hidden or settled glyph goes back to 0 instead.
    cycle_.setOnDone([this] {
        if (turns(status_) && isVisible()) startCycle();
        else cycle_.set(0);
    });
}

void SyncStatusGlyph::setStatus(SyncActivityStatus status)
{
    if (status == status_) return;
    // A change in the middle of a fade starts over from the status just left at full strength; the
    // icon before that one is dropped.
    previous_ = status_;
    status_ = status;
    fade_.set(0);
    fade_.animateTo(1.0, kFadeMs, KitCurve::easeOutCubic);
    // Going from waiting to running leaves the turn under way alone, since a new cycle starts only
    // when none is running.
    if (!turns(status)) cycle_.set(0); // back to rest at once
    else if (!cycle_.running() && isVisible()) startCycle();
    update();
}

void SyncStatusGlyph::startCycle()
{
    cycleMs_ = syncGlyphCycleMs(tempo_);
    cycle_.set(0);
    cycle_.animateTo(1.0, cycleMs_);
}

double SyncStatusGlyph::angle() const { return turns(status_) ? 360.0 * syncGlyphTurnAt(cycle_.value()) : 0.0; }

void SyncStatusGlyph::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (turns(status_) && !cycle_.running()) startCycle();
}

void SyncStatusGlyph::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Puts the arrows back at angle 0; showEvent() starts a new turn if the status still calls for
    // one.
    cycle_.set(0);
}

void SyncStatusGlyph::paintIcon(QPainter& p, SyncActivityStatus status, double opacity, double degrees)
{
    if (opacity <= 0) return;
    QSvgRenderer svg(QByteArray(iconOf(status)));
    QImage mask(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(devicePixelRatioF());
    mask.fill(Qt::transparent);
    {
        // The icons are stroked in black, and SourceIn keeps just their coverage and swaps in the
        // palette colour. The painter is scoped so that it is done with the image before it is
        // drawn below.
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        svg.render(&m, QRectF(QPointF(0, 0), QSizeF(size())));
        m.setCompositionMode(QPainter::CompositionMode_SourceIn);
        m.fillRect(QRectF(QPointF(0, 0), QSizeF(size())), colourOf(status, AppPaletteContext::palette(this)));
    }
    p.save();
    p.setOpacity(opacity);
    // With the origin moved to the middle, the icon turns in place; the second shift moves its
    // corner back.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(degrees);
    p.translate(-width() / 2.0, -height() / 2.0);
    p.drawImage(QPointF(0, 0), mask);
    p.restore();
}

void SyncStatusGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double v = fade_.value();
    // The outgoing icon is drawn upright, even if it was turning. At v = 0.25 it has opacity 0.75
    // and the new one 0.25.
    if (v < 1.0) paintIcon(p, previous_, 1.0 - v, 0);
    paintIcon(p, status_, v, angle());
}

DesktopSyncStatusIcon::DesktopSyncStatusIcon(ProviderContainer& scope, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("rail-sync-status"));
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setToolTip(appL10n().syncMonitorTitle());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    glyph_ = new SyncStatusGlyph(SyncActivityStatus::waiting, kGlyphSize, this);
    layout->addWidget(glyph_, 0, Qt::AlignCenter);
    // Subscribed last, because apply() uses glyph_, which must exist before a first call can
    // arrive.
    sub_ = scope.listen(activeSyncActivitiesProvider, [this](const QList<SyncActivity>& a) { apply(a); }, true);
}

void DesktopSyncStatusIcon::apply(const QList<SyncActivity>& activities)
{
    // An empty list hides the icon and keeps the glyph's last status; front() below needs at least
    // one entry.
    setVisible(!activities.isEmpty());
    if (activities.isEmpty()) return;
    const SyncActivity& first = activities.front();
    glyph_->setStatus(first.status);
    // Only arriving history quickens the turn; archive tasks keep the resting pace.
    if (first.kind != SyncActivityKind::historySync || lastCount_ == first.done) return;
    lastCount_ = first.done;
    glyph_->setTempo(1.0);
    rest_ = Clock::current().schedule(kTempoHoldMs, [this] {
        rest_ = {};
        glyph_->setTempo(0.0);
    });
}

void DesktopSyncStatusIcon::mouseReleaseEvent(QMouseEvent* event)
{
    // Sliding off the square before letting go backs out of the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}
