/*
 * Puts text on the clipboard with one delayed retry and gives the user visible feedback.
 * copyTextResiliently writes through whichever ClipboardPort is in force, so a ScopedClipboardPort
 * can redirect all copies made here. AckSwap and AckCheck are two separate acknowledgements that
 * callers start after a successful copy, both driven by timers from Clock. ResilientSelectionArea
 * filters the events of the widgets inside it and sends their copy shortcut through the same
 * function.
 */
#include "app/core/widgets/shared/resilient_copy.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QApplication>
#include <QChildEvent>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

class SystemClipboardPort final : public ClipboardPort {
public:
    bool trySet(const QString& text) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return false;
        clipboard->setText(text);
        return true;
    }
};

// Text views go through the selection fragment because QTextCursor::selectedText would return
// paragraph breaks as U+2029 instead of newlines. Other widget types count as having no selection.
QString selectionOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w)) return label->selectedText();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->selectedText();
    if (auto* text = qobject_cast<QTextEdit*>(w)) return text->textCursor().selection().toPlainText();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return plain->textCursor().selection().toPlainText();
    return {};
}

} // namespace

ClipboardPort* ClipboardPort::override_ = nullptr;

ClipboardPort& ClipboardPort::current()
{
    static SystemClipboardPort system;
    return override_ ? *override_ : system;
}

// Remembers the port it replaces, so scopes can nest: with A in force, B saves A and its
// destructor puts A back. They must therefore end in reverse order of creation.
ScopedClipboardPort::ScopedClipboardPort(ClipboardPort& port) : previous_(ClipboardPort::override_)
{
    ClipboardPort::override_ = &port;
}

ScopedClipboardPort::~ScopedClipboardPort()
{
    ClipboardPort::override_ = previous_;
}

// The text is taken by value because it must outlive the wait. The port is looked up again for the
// second try, so an override changed during the wait applies. If the context widget is gone by
// then, the message is skipped but the result is still false.
Task<bool> copyTextResiliently(QWidget* context, QString text)
{
    QPointer<QWidget> guard(context);
    if (ClipboardPort::current().trySet(text)) co_return true;
    co_await delay(KitLook::kClipboardRetryMs);
    if (ClipboardPort::current().trySet(text)) co_return true;
    if (guard) showAppSnack(guard, appL10n().copyFailedClipboardBusy(), AppSnackType::error);
    co_return false;
}

AckSwap::AckSwap(Builder builder, QWidget* parent) : QWidget(parent), builder_(std::move(builder))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void AckSwap::trigger()
{
    // Cancelling first makes a repeated trigger restart the full time: with a cycle of 1230 ms,
    // triggers at 0 and 1000 end the acknowledgement at 2230.
    reset_.cancel();
    acknowledged_ = true;
    rebuild();
    reset_ = Clock::current().schedule(KitLook::kAckCycleMs, [this] {
        acknowledged_ = false;
        rebuild();
    });
}

// The trigger handed to the builder holds a QPointer, so a call after the swap is destroyed does
// nothing. The old content may be the very widget whose press handler led here, so it is hidden at
// once but deleted only later from the event loop.
void AckSwap::rebuild()
{
    QPointer<AckSwap> self(this);
    QWidget* next = builder_(acknowledged_, [self] {
        if (self) self->trigger();
    });
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = next;
    if (content_) layout()->addWidget(content_);
}

// The badge manages its own life: it animates to 1, holds, animates back to 0 and deletes itself.
// The done handler tells the two ends apart by the target, and it is set before the first
// animateTo so that no end is missed.
AckCheck::AckCheck(QWidget* overlay) : QWidget(overlay), anim_([this] { update(); })
{
    setObjectName("ackCheck");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(KitLook::kAckBadge, KitLook::kAckBadge);
    anim_.setOnDone([this] {
        if (anim_.target() == 1.0) {
            hold_ = Clock::current().schedule(KitLook::kAckHoldMs, [this] { anim_.animateTo(0.0, KitLook::kAckBackwardMs); });
        } else {
            deleteLater();
            hide();
        }
    });
    anim_.animateTo(1.0, KitLook::kAckForwardMs);
    // Removes the badge even when its animation never ends.
    safety_ = Clock::current().schedule(KitLook::kAckSafetyMs, [this] {
        hide();
        deleteLater();
    });
}

void AckCheck::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double v = anim_.value();
    painter.setOpacity(v);
    // The badge grows from half size at value 0 to full size at 1. The origin is moved to the
    // centre first, so it grows from there and the check's points are relative to the centre.
    const double scale = 0.5 + 0.5 * kitCurveAt(KitCurve::easeOutCubic, v);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    const double r = KitLook::kAckBadge / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(KitLook::kAckCheck));
    painter.drawEllipse(QPointF(0, 0), r, r);
    QPainterPath check;
    check.moveTo(-5.5, 0.5);
    check.lineTo(-1.5, 4.5);
    check.lineTo(6, -4);
    painter.setPen(QPen(KitRoles::onAccent(AppPaletteContext::palette(this)), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(check);
}

void showInAnchorCheck(QWidget* anchor)
{
    if (!anchor || !anchor->isVisible()) return;
    QWidget* overlay = anchor->window();
    if (!overlay || overlay->width() <= 0 || anchor->width() <= 0) return;
    const QRect box(anchor->mapTo(overlay, QPoint(0, 0)), anchor->size());
    const int size = KitLook::kAckBadge;
    int left = box.x() + box.width() + KitLook::kAckBadgeGap;
    // Without room on the right, the badge moves inside the anchor and lines up with its right
    // edge.
    if (left + size > overlay->width() - KitLook::kAckBadgeEdge) left = box.x() + box.width() - size;
    const int top = box.y() + box.height() / 2 - size / 2;
    auto* badge = new AckCheck(overlay);
    badge->move(left, top);
    badge->raise();
    badge->show();
}

ResilientSelectionArea::ResilientSelectionArea(QWidget* child, std::function<void(const QString&)> onSelectionChanged, QWidget* parent)
    : QWidget(parent), onSelectionChanged_(std::move(onSelectionChanged))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
        watch(child);
    }
}

// Covers the widgets present now; ones added later arrive through ChildAdded in eventFilter.
// Watching an object twice does no harm, as Qt keeps a single entry per filter.
void ResilientSelectionArea::watch(QObject* object)
{
    object->installEventFilter(this);
    for (QObject* c : object->children()) {
        if (c->isWidgetType()) watch(c);
    }
}

// A focused widget inside the area decides alone, even if its selection is empty. Only with the
// focus elsewhere does the first descendant with a selection count.
QString ResilientSelectionArea::selectedText() const
{
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) return selectionOf(focus);
    for (QWidget* w : findChildren<QWidget*>()) {
        if (const QString s = selectionOf(w); !s.isEmpty()) return s;
    }
    return {};
}

void ResilientSelectionArea::copySelection()
{
    const QString text = selectedText();
    if (text.isEmpty()) return;
    // The pointer and the text are parameters, not captures: the lambda object dies at the end of
    // this statement, while the coroutine may still be waiting and keeps its parameters.
    fireAndForget("copy.selection", [](QPointer<ResilientSelectionArea> self, QString t) -> Task<void> {
        co_await copyTextResiliently(self, std::move(t));
    }(this, text));
}

bool ResilientSelectionArea::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) watch(child);
        break;
    }
    // Accepting ShortcutOverride makes Qt deliver the keys as a KeyPress instead of firing a
    // shortcut, and only the KeyPress copies, so one stroke copies once. Returning true keeps the
    // widget's own copy from running as well.
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            if (event->type() == QEvent::KeyPress) copySelection();
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease: {
        const QString now = selectedText();
        // Reports changes only, including the change to an empty selection.
        if (now != lastSelection_) {
            lastSelection_ = now;
            if (onSelectionChanged_) onSelectionChanged_(now);
        }
        break;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}
