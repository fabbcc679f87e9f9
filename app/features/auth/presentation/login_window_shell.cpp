/*
 * Lays out a signed-out page in a common frame and provides the way out of it. With showBack the
 * constructor adds a back dot and, given a callback, an Esc shortcut; otherwise it adds the
 * identity block and a dot that closes the window. The page and the consent line sit in a column
 * layout, while the dot and the corner widget float above it and are positioned by placeControls
 * on each resize. The tagline and consent texts come from retranslate, which runs at the end of
 * construction and on a language change.
 */
#include "app/features/auth/presentation/login_window_shell.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_locale.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kSideMargin = 40;

// The tagline label is handed back empty through the reference; retranslate fills it.
QWidget* identityBlock(QWidget* parent, QLabel*& tagline)
{
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("appIdentityBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* mark = new QLabel(block);
    mark->setObjectName(QStringLiteral("productName"));
    mark->setAlignment(Qt::AlignCenter);
    mark->setFont(AppTextStyles::displayLarge().font());
    const AppPalette& p = AppPaletteContext::palette(parent);
    mark->setText(QStringLiteral("<span style='color:%1'>Halv</span><span style='color:%2'>orn</span>")
                      .arg(p.accent().name(), p.textPrimary().name()));
    tagline = new QLabel(block);
    tagline->setObjectName(QStringLiteral("welcomeTagline"));
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setWordWrap(true);
    tagline->setFont(AppTextStyles::bodyMedium().font());
    column->addWidget(mark);
    column->addWidget(tagline);
    return block;
}

} // namespace

LoginWindowDot::LoginWindowDot(bool back, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), back_(back), onTap_(std::move(onTap))
{
    setObjectName(back ? QStringLiteral("login.back") : QStringLiteral("login.close"));
    setFixedSize(14, 14);
    setCursor(Qt::PointingHandCursor);
    const QString label = back ? appL10n().modalBackTooltip() : appL10n().modalCloseTooltip();
    setToolTip(label);
    // Runs a local copy of the callback, which stays alive even if the call destroys this dot.
    makeAccessibleControl(this, {.name = label, .press = [this] { if (std::function<void()> run = onTap_) run(); }});
}

// The coordinates assume the fixed 14 px size: both glyphs centre on y = 7, the arrow running from
// (8.5, 4) over (5.5, 7) to (8.5, 10). They show only under the pointer, where the back dot's
// darkening factor also rises from 105 to 115.
void LoginWindowDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    QColor fill = back_ ? p.desktopControlFill().darker(hovered_ ? 115 : 105) : QColor(0xFF, 0x5F, 0x57);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(rect());
    if (!hovered_) return;
    painter.setPen(QPen(back_ ? p.textSecondary() : QColor(0x4D, 0x00, 0x00), 1.4));
    if (back_) {
        painter.drawLine(QPointF(8.5, 4), QPointF(5.5, 7));
        painter.drawLine(QPointF(5.5, 7), QPointF(8.5, 10));
    } else {
        painter.drawLine(QPointF(4.5, 4.5), QPointF(9.5, 9.5));
        painter.drawLine(QPointF(9.5, 4.5), QPointF(4.5, 9.5));
    }
}

void LoginWindowDot::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

void LoginWindowDot::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void LoginWindowDot::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

LoginWindowShell::LoginWindowShell(QWidget* child, LoginShellOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("loginWindowShell"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, 56, kSideMargin, 16);
    column->setSpacing(0);
    // With the stretch of 5 below the page this divides the spare height 4 to 5: of 90 spare
    // pixels, 40 go above and 50 below.
    column->addStretch(4);
    if (!options_.showBack) {
        column->addWidget(identityBlock(this, tagline_));
        column->addSpacing(64);
    }
    child->setParent(this);
    column->addWidget(child);
    column->addStretch(5);
    column->addSpacing(16);

    // Made after the page's own controls, so Tab meets it after them.
    consent_ = new QLabel(this);
    consent_->setObjectName(QStringLiteral("legalConsentLine"));
    consent_->setAlignment(Qt::AlignCenter);
    consent_->setWordWrap(true);
    consent_->setTextFormat(Qt::RichText);
    consent_->setFont(AppTextStyles::bodySmall().font(consentScale(AppTextScale::current())));
    consent_->setStyleSheet(QStringLiteral("color: %1").arg(AppPaletteContext::palette(this).textSecondary().name()));
    connect(consent_, &QLabel::linkActivated, this, [this](const QString& link) {
        // The link is an href set in retranslate; any value other than "privacy" opens the terms.
        openLegal(link == u"privacy" ? LegalDoc::privacy : LegalDoc::terms);
    });
    exposeLabelLinks(consent_);
    column->addWidget(consent_);

    if (options_.showBack) {
        std::function<void()> onBack = options_.onBack;
        dot_ = new LoginWindowDot(true, [onBack] { if (onBack) onBack(); }, this);
        if (onBack) {
            auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
            // Limits Esc to focus inside this shell, so it doesn't compete with a shortcut
            // elsewhere in the window.
            esc->setContext(Qt::WidgetWithChildrenShortcut);
            esc->setAutoRepeat(true);
            connect(esc, &QShortcut::activated, this, [onBack] { onBack(); });
        }
    } else {
        // As the window's own close does: to the tray while there is one, else quit.
        dot_ = new LoginWindowDot(false, [this] { window()->close(); }, this);
    }
    if (options_.corner) options_.corner->setParent(this);
    // Has to follow the creation of consent_, which retranslate writes to without a null check.
    retranslate();
}

// A text scale of 1.1 passes through unchanged, while 2.0 is held at 1.3.
double LoginWindowShell::consentScale(double textScale)
{
    return std::min(textScale, kConsentMaxScale);
}

// An empty script code becomes nullopt, so legalDocUrl is told of a locale without a script by a
// missing value, not by an empty string.
QString LoginWindowShell::legalUrl(LegalDoc doc, const AppLocale& locale)
{
    const std::optional<QString> script =
        locale.scriptCode.isEmpty() ? std::nullopt : std::optional<QString>(locale.scriptCode);
    return legalDocUrl(doc, canonicalLanguageCode(locale.languageCode), script);
}

// The locale is read at the click, so the document follows a language change.
void LoginWindowShell::openLegal(LegalDoc doc)
{
    QDesktopServices::openUrl(QUrl(legalUrl(doc, activeAppLocale())));
}

void LoginWindowShell::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void LoginWindowShell::retranslate()
{
    const AppLocalizations& l = appL10n();
    if (tagline_) tagline_->setText(l.welcomeTagline());
    const QString accent = AppPaletteContext::palette(this).accent().name();
    // The label parses its content as rich text, so translated strings are escaped; a raw & or <
    // in them would otherwise be read as markup.
    auto link = [&accent](const char* href, const QString& text) {
        return QStringLiteral("<a href='%1' style='color:%2; text-decoration:none'>%3</a>")
            .arg(QString::fromLatin1(href), accent, text.toHtmlEscaped());
    };
    consent_->setText(l.authConsentPrefix().toHtmlEscaped() + link("terms", l.authTermsOfService()) +
                      QStringLiteral(" · ") + link("privacy", l.authPrivacyPolicy()));
}

void LoginWindowShell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppPaletteContext::palette(this).background());
}

void LoginWindowShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeControls();
}

// The corner widget is sized before its width is read, then kept 19 px from the right edge: in a
// 360 px shell, a 24 px control lands at x = 317. raise() keeps both floating widgets from being
// covered by those in the layout.
void LoginWindowShell::placeControls()
{
    dot_->move(14, 13);
    dot_->raise();
    if (options_.corner) {
        options_.corner->adjustSize();
        options_.corner->move(width() - 19 - options_.corner->width(), 18);
        options_.corner->raise();
    }
}
