/*
 * Draws the QR sign-in step from the states a QrLoginController reports. The first show event
 * reads the application version, creates the controller, attaches the page as its listener and
 * then starts it. Each reported state is copied into the page and rendered: the hint text is set,
 * and the slot's content is rebuilt when the phase, code, nickname or avatar differs from what is
 * shown. A change of phase cross-fades old and new through QrFade, which takes over a widget's
 * graphics effect while it runs. Tapping the refresh disc starts the same controller again, so a
 * new run reaches the page through the same listener.
 */
#include "app/features/auth/presentation/qr_login_page.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/device_api.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/kit_motion.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/auth/presentation/login_window_shell.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/time/clock.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <qrencode.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The code is centred in the slot: (246 - 220) / 2 leaves 13 px on each side, the offset QrBox
// paints the image at. Change these two sizes and that offset together.
constexpr int kSlotSize = 246;
constexpr int kQrSize = 220;
// Lies inside the image, so a 220 px code has 220 - 2 * 10 = 200 px for its modules.
constexpr int kQuietMargin = 10;
const QString kQrFadeName = QStringLiteral("qr_login.fade");

// Fades a widget in or out on the application clock; one leaving is deleted at the end, one
// arriving draws without the effect again.
class QrFade : public QObject {
public:
    // The fade is a child of its target and dies with it. The tween starts at the end it moves
    // away from, 1 for a leaving widget and 0 for an arriving one.
    QrFade(QWidget* target, bool leaving)
        : QObject(target), target_(target), leaving_(leaving), tween_([this] { step(); }, leaving ? 1.0 : 0.0)
    {
        // The name is how stopOn finds the fade again.
        setObjectName(kQrFadeName);
        effect_ = new QGraphicsOpacityEffect(target);
        effect_->setOpacity(tween_.value());
        // The widget takes ownership of the effect and deletes the one it had, which is why
        // effect_ is a QPointer.
        target->setGraphicsEffect(effect_);
        tween_.setOnDone([this] { finish(); });
        tween_.animateTo(leaving ? 0.0 : 1.0, kQrCrossFadeMs);
    }
    // Ends the fades running on a widget, so a new one owns its effect.
    static void stopOn(QWidget* target)
    {
        // Only direct children are searched, so fades on nested widgets keep running. They are
        // deleted at once, so none can finish later and strip the effect of the fade that follows.
        for (QObject* fade : target->findChildren<QObject*>(kQrFadeName, Qt::FindDirectChildrenOnly)) delete fade;
        target->setGraphicsEffect(nullptr);
    }

private:
    void step()
    {
        // The effect is null once the widget has dropped it, for example when another effect
        // replaced it.
        if (effect_) effect_->setOpacity(tween_.value());
    }
    void finish()
    {
        // The target takes this fade along as its child, so nothing else is deleted here. Hiding
        // it first keeps it off the screen until the event loop deletes it.
        if (leaving_) {
            target_->hide();
            target_->deleteLater();
            return;
        }
        target_->setGraphicsEffect(nullptr);
        // Deferred because this runs inside the tween's own callback; deleting the fade directly
        // would destroy the tween while it is still calling.
        deleteLater();
    }

    QWidget* target_;
    bool leaving_;
    QPointer<QGraphicsOpacityEffect> effect_;
    KitTween tween_;
};

void drawRefreshGlyph(QPainter& painter, const QPointF& centre, double size, const QColor& colour)
{
    painter.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
    const double r = size * 0.32;
    const QRectF arc(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    painter.drawArc(arc, 60 * 16, 290 * 16);
    const QPointF tip(centre.x() + r * 0.5, centre.y() - r * 0.87);
    painter.drawLine(tip, tip + QPointF(-4.5, -2.5));
    painter.drawLine(tip, tip + QPointF(-1.5, 4.5));
}

// A 22 px indeterminate spinner in the accent colour.
class QrSpinner : public QWidget {
public:
    explicit QrSpinner(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("qr_login.spinner"));
        setFixedSize(22, 22);
        ticker_ = Clock::current().periodic(80, [this] {
            // A step of 30 degrees every 80 ms makes a full turn in 12 ticks, 960 ms. The modulo
            // keeps the angle between 0 and 330.
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppPaletteContext::palette(this).accent(), 2, Qt::SolidLine, Qt::RoundCap));
        // The angle is negated because Qt's positive angles run counter-clockwise, so the arc
        // turns clockwise. It covers 270 degrees and leaves a quarter open, which makes the
        // turning visible.
        painter.drawArc(QRectF(2, 2, 18, 18), -angle_ * 16, 270 * 16);
    }

private:
    TimerHandle ticker_;
    int angle_ = 0;
};

// The white box with the code, optionally dimmed, optionally with the expiry bar.
class QrBox : public QWidget {
public:
    // Without content the box is an empty frame with no image and no accessible role. The code is
    // rendered once here, so the repaints for the expiry bar only draw the finished image.
    QrBox(const std::optional<QString>& content, double opacity, QWidget* parent)
        : QWidget(parent), opacity_(opacity)
    {
        setObjectName(content ? QStringLiteral("qr_login.qr.") + *content : QStringLiteral("qr_login.empty_frame"));
        setFixedSize(kSlotSize, kSlotSize);
        if (content) image_ = renderQrCode(*content, kQrSize);
        if (content) makeAccessibleControl(this, {.role = QAccessible::Graphic, .name = appL10n().authCredentialScan(), .keys = false});
    }
    // Fraction of the lifetime left, or none for no bar.
    void setExpiry(std::optional<double> fraction)
    {
        expiry_ = fraction;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity_);
        const AppPalette& p = AppPaletteContext::palette(this);
        QPainterPath frame;
        // The half pixel inset centres the 1 px outline on whole pixels, which keeps it sharp.
        frame.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 12, 12);
        // A code lies on white whatever the palette, because its dark modules need a light ground
        // to be scanned. The empty frame takes the surface colour instead.
        painter.fillPath(frame, image_.isNull() ? p.surface() : QColor(Qt::white));
        painter.setPen(QPen(p.divider(), 1));
        painter.drawPath(frame);
        if (!image_.isNull()) painter.drawImage(QPoint(13, 13), image_);
        if (!expiry_) return;
        // The bar has 12 px free at each side: 246 - 24 gives 222 px at full length and 111 px at
        // a fraction of 0.5. It is 2 px high and ends 5 px above the lower edge.
        const double full = width() - 24;
        QPainterPath bar;
        bar.addRoundedRect(QRectF(12, height() - 5 - 2, std::max(0.0, full * *expiry_), 2), 1, 1);
        painter.fillPath(bar, p.accent());
    }

private:
    QImage image_;
    double opacity_;
    std::optional<double> expiry_;
};

// The round refresh button laid over a dimmed code. The hover tween runs from 0 to 1 and back, and
// its callback repaints the disc at each step.
class RefreshDisc : public QWidget {
public:
    RefreshDisc(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap)), hover_([this] { update(); })
    {
        setObjectName(QStringLiteral("qr_login.refresh"));
        setFixedSize(48, 48);
        setCursor(Qt::PointingHandCursor);
        setToolTip(appL10n().momentsRefresh());
        setAccessibleName(appL10n().momentsRefresh());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette& p = AppPaletteContext::palette(this);
        painter.setPen(Qt::NoPen);
        const QColor rest = p.accent();
        const QColor deep = p.accentDeep();
        const double t = hover_.value();
        // Blends one colour channel: from 100 to 50 at t = 0.5 it gives 75. At t = 0 the disc has
        // the accent colour, at t = 1 the deep one.
        auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
        painter.setBrush(QColor(mix(rest.red(), deep.red()), mix(rest.green(), deep.green()), mix(rest.blue(), deep.blue())));
        painter.drawEllipse(rect());
        drawRefreshGlyph(painter, QRectF(rect()).center(), 24, Qt::white);
    }
    void enterEvent(QEnterEvent*) override { hover_.animateTo(1.0, kQrRefreshHoverMs); }
    void leaveEvent(QEvent*) override { hover_.animateTo(0.0, kQrRefreshHoverMs); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The tap counts on release and only inside the widget, so dragging off before letting go
        // cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
    }

private:
    std::function<void()> onTap_;
    KitTween hover_;
};

// The scanning account: its avatar (the picture, else the monogram) and, when known, the nickname.
QWidget* scannerIdentity(ProviderContainer& scope, const std::optional<QString>& nickname,
                         const std::optional<QString>& avatarUrl, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("qr_login.scanner"));
    panel->setAttribute(Qt::WA_StyledBackground);
    const AppPalette& p = AppPaletteContext::palette(parent);
    // The dot of the object name is escaped, or the style sheet would read ".scanner" as a class
    // selector. Selecting by name also keeps the background and radius off the avatar and label
    // inside.
    panel->setStyleSheet(QStringLiteral("#qr_login\\.scanner { background: %1; border-radius: 12px; }").arg(p.surface().name()));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    // An unknown nickname becomes an empty name: the avatar is still built with it, while the
    // label is left out.
    const QString name = nickname.value_or(QString());
    auto* avatar = new UnifiedAvatar(scope, {.name = name, .size = 48, .avatarUrl = avatarUrl.value_or(QString())}, panel);
    avatar->setObjectName(QStringLiteral("qr_login.scanner_avatar"));
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    if (!name.isEmpty()) {
        auto* nick = new QLabel(panel);
        nick->setObjectName(QStringLiteral("qr_login.scanner_name"));
        nick->setFont(AppTextStyles::bodyLarge().font());
        // The font must be set before this line, because the text is cut to 180 px by the label's
        // current font metrics.
        nick->setText(nick->fontMetrics().elidedText(name, Qt::ElideRight, 180));
        nick->setStyleSheet(QStringLiteral("color: %1").arg(p.textPrimary().name()));
        column->addWidget(nick, 0, Qt::AlignHCenter);
    }
    return panel;
}

// A centred stack: the child over a base of the slot's size.
QWidget* overlaid(QWidget* base, QWidget* top, QWidget* parent)
{
    // The holder becomes the parent of both widgets and so their owner, which lets callers create
    // them without one.
    auto* holder = new QWidget(parent);
    holder->setFixedSize(kSlotSize, kSlotSize);
    base->setParent(holder);
    base->move(0, 0);
    top->setParent(holder);
    // The top widget needs its final size before it can be centred: a 48 px disc lands at (246 -
    // 48) / 2 = 99 px from the left and top.
    top->adjustSize();
    top->move((kSlotSize - top->width()) / 2, (kSlotSize - top->height()) / 2);
    top->raise();
    return holder;
}

} // namespace

QImage renderQrCode(const QString& content, int size)
{
    const QByteArray utf8 = content.toUtf8();
    // Version 0 lets the library choose the smallest symbol that holds the text. It returns null
    // when it cannot encode it, and the caller then gets a plain white image.
    QRcode* code = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_L);
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (!code) return image;
    const int modules = code->width;
    // The cell is kept fractional so the code fills the space exactly: at size 220, 25 modules get
    // 8 px each and 29 get about 6.9 px.
    const double cell = (size - 2.0 * kQuietMargin) / modules;
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x22, 0x22, 0x22));
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit tells dark from light; the library keeps other facts about the
            // module in the higher bits.
            if (!(code->data[y * modules + x] & 1)) continue;
            // Each square is slightly larger than its cell, so neighbouring dark modules meet
            // without a gap at fractional positions.
            painter.drawRect(QRectF(kQuietMargin + x * cell, kQuietMargin + y * cell, cell + 0.05, cell + 0.05));
        }
    }
    QRcode_free(code);
    return image;
}

// Builds the fixed parts and renders the initial state. No session is requested here; that waits
// for the first show event.
QrLoginPage::QrLoginPage(ProviderContainer& scope, std::function<void()> onBack, VersionReader readVersion, QWidget* parent)
    : QWidget(parent), scope_(scope), onBack_(std::move(onBack)), readVersion_(std::move(readVersion))
{
    setObjectName(QStringLiteral("qrLoginPage"));
    // The welcome page that held the focus is gone: the first Tab stop here takes it.
    takeFocusWhenShown(this, nullptr);
    if (!readVersion_) {
        readVersion_ = []() -> Task<QString> {
            co_await delay(0);
            co_return currentAppVersion();
        };
    }
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    title_ = new QLabel(appL10n().authCredentialScan(), content);
    title_->setObjectName(QStringLiteral("authPageTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(AppTextStyles::titleLarge().font());
    column->addWidget(title_);
    column->addSpacing(16);
    slot_ = new QWidget(content);
    slot_->setObjectName(QStringLiteral("qr_login.slot"));
    slot_->setFixedSize(kSlotSize, kSlotSize);
    new QVBoxLayout(slot_);
    slot_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(slot_, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    hint_ = new QLabel(content);
    hint_->setObjectName(QStringLiteral("qr_login.hint"));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    hint_->setFont(AppTextStyles::bodyMedium().font());
    hint_->setStyleSheet(QStringLiteral("color: %1").arg(p.textSecondary().name()));
    column->addWidget(hint_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    std::function<void()> back = onBack_;
    // The handler holds a copy of the callback rather than the page, and an empty callback makes
    // the button do nothing.
    outer->addWidget(new LoginWindowShell(content, {.showBack = true, .onBack = [back] { if (back) back(); }}));
    render();
}

QrLoginPage::~QrLoginPage()
{
    // Others can hold the controller through controller(), so it may outlive the page. Its
    // listener keeps a raw page pointer and must be cleared here. There is no controller when the
    // page closes before the version was read.
    if (controller_) {
        controller_->stop();
        controller_->setListener(nullptr);
    }
}

void QrLoginPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the page is shown again; only the first may start a run.
    if (shownOnce_) return;
    shownOnce_ = true;
    startUp();
}

void QrLoginPage::startUp()
{
    // The page pointer is passed as a parameter, not captured: a coroutine's parameters are kept
    // in its frame, while the closure is gone after this statement. The reader is copied to a
    // local for the same reason, as the page may be deleted during the wait.
    fireAndForget("auth.qr_start", [](QPointer<QrLoginPage> self) -> Task<void> {
        VersionReader read = self->readVersion_;
        const QString version = co_await read();
        // Closed before the version was known: no session is asked for.
        if (!self) co_return;
        std::shared_ptr<AuthNotifier> auth = self->scope_.read(authProvider.notifier);
        self->controller_ = std::make_shared<QrLoginController>(
            self->scope_.read(qrLoginApiProvider), [auth](Json result) { return auth->signInWithQrResult(std::move(result)); },
            version);
        QrLoginPage* page = self.data();
        // The raw pointer relies on the destructor clearing the listener. It is attached before
        // start(), so the run's first states are not missed.
        self->controller_->setListener([page](const QrLoginState& s) {
            page->state_ = s;
            page->render();
        });
        fireAndForget("auth.qr_run", self->controller_->start());
    }(QPointer<QrLoginPage>(this)));
}

void QrLoginPage::refresh()
{
    // Before startUp has created the controller there is nothing to restart, and the call does
    // nothing.
    if (controller_) fireAndForget("auth.qr_run", controller_->start());
}

// The two phases that show the spinner have no hint. Only the failed phase builds its text from
// the state's error.
QString QrLoginPage::hintText() const
{
    const AppLocalizations& l = appL10n();
    switch (state_.phase) {
    case QrLoginPhase::loading:
    case QrLoginPhase::signingIn: return QString();
    case QrLoginPhase::waiting: return l.qrLoginHint();
    case QrLoginPhase::scanned: return l.qrLoginScannedHint();
    case QrLoginPhase::expired: return l.qrLoginExpiredHint();
    case QrLoginPhase::rejected: return l.qrLoginRejectedHint();
    case QrLoginPhase::failed: return qrLoginErrorCopy(l, state_.error);
    }
    return QString();
}

void QrLoginPage::render()
{
    // A change of phase cross-fades the slot and the hint; a new state of the same phase
    // rebuilds in place.
    const QString phase = qrLoginPhaseName(state_.phase);
    // The first render has no content yet, so it appears without a fade.
    const bool crossFade = slotContent_ && phase != shownPhase_;
    shownPhase_ = phase;
    // Must come before the new text is set, because it copies the old text and geometry from the
    // label.
    if (crossFade) fadeOutHint();
    hint_->setText(hintText());
    if (crossFade) {
        // The hint label is reused from phase to phase, so a fade from the previous change may
        // still be running on it.
        QrFade::stopOn(hint_);
        new QrFade(hint_, false);
    }

    // The same phase and content keep the slot (and the running expiry bar).
    const QString key = phase + QLatin1Char('|') + state_.qrContent.value_or(QString()) + QLatin1Char('|') +
                        state_.nickname.value_or(QString()) + QLatin1Char('|') + state_.avatarUrl.value_or(QString());
    // The hint above is already updated, so a new error in the same phase still shows. The
    // lifetime is not part of the key: a state that changes only expiresInSeconds leaves the
    // running bar as it is.
    if (key == slotKey_ && slotContent_) return;
    slotKey_ = key;
    if (slotContent_ && crossFade) {
        QWidget* leaving = slotContent_;
        // Once out of the layout the widget is placed by hand, so it fades out exactly where it
        // stood.
        const QRect at = leaving->geometry();
        slot_->layout()->removeWidget(leaving);
        leaving->setGeometry(at);
        // Both contents exist during the fade; the new name keeps a lookup by object name from
        // finding the old one.
        leaving->setObjectName(leaving->objectName() + QStringLiteral(".leaving"));
        // The content may still be fading in. That fade would otherwise remove the new effect when
        // it finished.
        QrFade::stopOn(leaving);
        new QrFade(leaving, true);
    } else {
        // Within one phase the content is swapped at once. On the first render the pointer is null
        // and the delete does nothing.
        delete slotContent_;
    }
    slotContent_ = buildSlot();
    slot_->layout()->addWidget(slotContent_);
    slot_->layout()->setAlignment(slotContent_, Qt::AlignCenter);
    // Set up before show(), so the first painted frame is already transparent.
    if (crossFade) new QrFade(slotContent_, false);
    slotContent_->show();
}

void QrLoginPage::fadeOutHint()
{
    if (hint_->text().isEmpty()) return;
    // A copy beside the real hint but outside the layout, so it takes no room and the new text can
    // fade in over the same place.
    auto* leaving = new QLabel(hint_->text(), hint_->parentWidget());
    leaving->setObjectName(QStringLiteral("qr_login.hint.leaving"));
    leaving->setAlignment(hint_->alignment());
    leaving->setWordWrap(true);
    leaving->setFont(hint_->font());
    leaving->setStyleSheet(hint_->styleSheet());
    leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
    leaving->setGeometry(hint_->geometry());
    leaving->show();
    leaving->raise();
    new QrFade(leaving, true);
}

// Creates the content for the current phase; render() places it and later fades or deletes it.
QWidget* QrLoginPage::buildSlot()
{
    switch (state_.phase) {
    case QrLoginPhase::loading:
    case QrLoginPhase::signingIn: return new QrSpinner(slot_);
    case QrLoginPhase::waiting: {
        auto* box = new QrBox(state_.qrContent, 1.0, slot_);
        if (!state_.expiresInSeconds) return box;
        // The service's lifetime is checked before it is scaled: a huge one is a long bar, not a wrapped one.
        const int64_t seconds = *state_.expiresInSeconds;
        constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max();
        // 60 seconds become 60000 ms, and zero or less becomes 0, an empty bar. Anything above the
        // maximum divided by 1000 is capped, since the multiplication would overflow.
        const int64_t lifetimeMs = seconds <= 0 ? 0 : seconds > kMaxMs / 1000 ? kMaxMs : seconds * 1000;
        const int64_t started = Clock::current().nowMs();
        auto fraction = [started, lifetimeMs] {
            if (lifetimeMs <= 0) return 0.0;
            // With a 60000 ms lifetime, 15000 ms elapsed leave 0.75, a bar of 166.5 px. The clamp
            // holds the value at 0 after expiry and at 1 if the clock steps back.
            return std::clamp(1.0 - double(Clock::current().nowMs() - started) / double(lifetimeMs), 0.0, 1.0);
        };
        box->setExpiry(fraction());
        // The bar lives with its box: a new waiting slot starts it full again.
        auto* tick = new QObject(box);
        // The timer holds a raw pointer to the box, so it must stop with it: deleting the box
        // deletes its child tick, whose destroyed signal cancels the timer. The connection's copy
        // of the handle keeps it alive until then.
        auto handle = std::make_shared<TimerHandle>(Clock::current().periodic(250, [box, fraction] { box->setExpiry(fraction()); }));
        QObject::connect(tick, &QObject::destroyed, [handle] { handle->cancel(); });
        return box;
    }
    case QrLoginPhase::scanned:
        return overlaid(new QrBox(state_.qrContent, 0.15, nullptr),
                        scannerIdentity(scope_, state_.nickname, state_.avatarUrl, nullptr), slot_);
    case QrLoginPhase::expired:
    case QrLoginPhase::rejected:
    case QrLoginPhase::failed: {
        QPointer<QrLoginPage> self(this);
        // A known code is dimmed to 0.15 beneath the disc; without one the empty frame is drawn at
        // full strength.
        return overlaid(new QrBox(state_.qrContent, state_.qrContent ? 0.15 : 1.0, nullptr),
                        new RefreshDisc([self] { if (self) self->refresh(); }, nullptr), slot_);
    }
    }
    return new QWidget(slot_);
}

ScanLoginCornerIcon::ScanLoginCornerIcon(std::function<void()> onPressed, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed))
{
    setObjectName(QStringLiteral("login.scan_corner"));
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setToolTip(appL10n().authCredentialScan());
    // The callback is copied before it runs, because it may delete this icon and with it the
    // stored function.
    makeAccessibleControl(this, {.name = appL10n().authCredentialScan(), .press = [this] { if (std::function<void()> run = onPressed_) run(); }});
}

void ScanLoginCornerIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    const QColor c = hovered_ ? p.textPrimary() : p.textSecondary();
    painter.setPen(QPen(c, 1.6));
    painter.setBrush(Qt::NoBrush);
    // Three 7 px squares stand in the corners like a code's finder patterns, and four dots fill
    // the remaining quarter. Squares and dots both end at 21 px, so their outer edges line up.
    for (const QPointF& at : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
        painter.drawRoundedRect(QRectF(at, QSizeF(7, 7)), 1.5, 1.5);
    }
    painter.fillRect(QRectF(15, 15, 2.5, 2.5), c);
    painter.fillRect(QRectF(18.5, 18.5, 2.5, 2.5), c);
    painter.fillRect(QRectF(15, 18.5, 2.5, 2.5), c);
    painter.fillRect(QRectF(18.5, 15, 2.5, 2.5), c);
}

void ScanLoginCornerIcon::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPressed_) onPressed_();
}

void ScanLoginCornerIcon::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    // Hovering only changes the colour picked in paintEvent, so a repaint is all that is needed.
    update();
}

void ScanLoginCornerIcon::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}
