/*
 * Builds the first sign-in screen, a card with a phone and an e-mail row plus a corner icon for
 * scanning, and makes it the root of a page stack of its own. Choosing one pushes the matching
 * page with a callback that pops it again, so going back needs no route change. The row texts are
 * set apart from the construction, so a language change can replace them in place.
 */
#include "app/features/auth/presentation/credential_picker_step.h"

#include "app/core/shell/app_palette_context.h"
#include "app/features/auth/presentation/auth_page_stack.h"
#include "app/features/auth/presentation/email_auth_page.h"
#include "app/features/auth/presentation/login_window_shell.h"
#include "app/features/auth/presentation/phone_auth_page.h"
#include "app/features/auth/presentation/qr_login_page.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A picker row that Return activates as well as Space.
class PickerRow : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // click() sends the same clicked signal as the mouse, so both ways share one handler.
    // Returning without the base call ends the event here; Space and the other keys keep the
    // button's normal handling.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

QPushButton* pickerRow(const char* name, const QString& glyph, QWidget* parent)
{
    auto* row = new PickerRow(parent);
    row->setObjectName(QString::fromLatin1(name));
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(52);
    row->setFont(AppTextStyles::bodyLarge().font());
    // Kept as a property because the button's text mixes glyph and label: retranslate() builds the
    // whole text anew and needs the glyph alone.
    row->setProperty("glyph", glyph);
    const AppPalette& p = AppPaletteContext::palette(parent);
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 16px; border: none; background: transparent; color: %1; }"
                                      "QPushButton:hover, QPushButton:focus { background: %2; }")
                           .arg(p.textPrimary().name(), p.tintSubtle().name(QColor::HexArgb)));
    return row;
}

} // namespace

CredentialPickerStep::CredentialPickerStep(ProviderContainer& scope, AppRouter& router, QWidget* parent)
    : QWidget(parent), scope_(scope), router_(router)
{
    setObjectName(QStringLiteral("welcomePage"));
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("credentialPickerCard"));
    card->setStyleSheet(QStringLiteral("#credentialPickerCard { background: %1; border-radius: 12px; }").arg(p.desktopCard().name()));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    phone_ = pickerRow("auth.pickPhone", QStringLiteral("☎"), card);
    email_ = pickerRow("auth.pickEmail", QStringLiteral("✉"), card);
    auto* divider = new QFrame(card);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; margin-left: 64px;").arg(p.divider().name()));
    rows->addWidget(phone_);
    rows->addWidget(divider);
    rows->addWidget(email_);

    auto* corner = new ScanLoginCornerIcon([this] { scanLogin(); });
    auto* picker = new LoginWindowShell(card, {.showBack = false, .onBack = {}, .corner = corner});
    // The picker goes in as the root page, which pop() never removes, so it and its rows last as
    // long as this widget.
    stack_ = new AuthPageStack(picker, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(stack_);

    connect(phone_, &QPushButton::clicked, this, &CredentialPickerStep::pickPhone);
    connect(email_, &QPushButton::clicked, this, &CredentialPickerStep::pickEmail);
    // Must follow the creation of both rows, which have no text until this call.
    retranslate();
}

void CredentialPickerStep::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show picks a focus; on later ones the focus is left as it stands.
    if (shownOnce_) return;
    shownOnce_ = true;
    QPointer<CredentialPickerStep> self(this);
    QTimer::singleShot(0, this, [self] {
        // A page may have been pushed before the timer fires. The count is then 2, and taking the
        // focus for the phone row would pull it away from that page.
        if (self && self->stack_->count() == 1) self->phone_->setFocus();
    });
}

void CredentialPickerStep::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Qt sends this event when the application's translators change, so the rows switch language
    // without being rebuilt.
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void CredentialPickerStep::retranslate()
{
    const AppLocalizations& l = appL10n();
    phone_->setText(phone_->property("glyph").toString() + QStringLiteral("   ") + l.authCredentialPhone());
    email_->setText(email_->property("glyph").toString() + QStringLiteral("   ") + l.authCredentialEmail());
    // Read without the glyphs.
    phone_->setAccessibleName(l.authCredentialPhone());
    email_->setAccessibleName(l.authCredentialEmail());
}

void CredentialPickerStep::back()
{
    // With only the picker left, pop() returns false and nothing happens.
    stack_->pop();
}

void CredentialPickerStep::pickPhone()
{
    // The callback captures this widget, which holds the stack and so outlives the pages on it. It
    // may be called from inside the pushed page, as pop() defers the deletion.
    stack_->push(new PhoneAuthPage(scope_, router_, [this] { back(); }));
}

void CredentialPickerStep::pickEmail()
{
    stack_->push(new EmailAuthPage(scope_, router_, [this] { back(); }));
}

void CredentialPickerStep::scanLogin()
{
    stack_->push(new QrLoginPage(scope_, [this] { back(); }));
}
