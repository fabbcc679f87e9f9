/*
 * Shows a conversation's encryption status as a small lock and explains it in a modal panel. The
 * icon listens to the status provider; onStatus() turns each value into a look and a form, and
 * show() moves between forms, fading the glyph and giving up the icon's room when there is nothing
 * to show. A click runs openPanel(), which builds a panel from the status held at that moment; the
 * panel does not follow later changes. Its enable() flips the user's own switch and, on success,
 * invalidates the same provider, which is how the icon learns of the change.
 */
#include "app/features/chat/presentation/conversation_tools/chat_encryption_panel.h"
#include "app/core/widgets/shared/encrypted_sample_bubble.h"

#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

bool encryptionPanelDark(const QWidget* w) { return AppPaletteContext::theme(w).brightness() == Brightness::dark; }

// Answers without waiting, from what the policy already has in memory. A null policy also counts
// as off.
bool encryptionOwnSwitchOn(ProviderContainer& scope)
{
    std::shared_ptr<E2EEPolicy> policy = scope.read(e2eePolicyProvider);
    if (!policy) return false;
    try {
        return policy->isEnabledSync();
    } catch (const std::exception&) {
        return false; // not loaded yet: counts as off
    }
}

// The colour is written with its alpha (#AARRGGBB), so a translucent palette colour keeps its
// transparency in the style sheet.
QLabel* encryptionPanelLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    return label;
}

} // namespace

// ---- panel ----

ChatEncryptionPanel::ChatEncryptionPanel(ProviderContainer& scope, ChatEncryptionStatus status, ChatEncryptionKey key, bool agentPeer,
                                         QWidget* parent)
    : QWidget(parent), scope_(scope), status_(status), key_(std::move(key)), agentPeer_(agentPeer), toggle_(setE2eeEnabled)
{
    setObjectName(QStringLiteral("chat-encryption-panel"));
    const AppPalette& p = AppPaletteContext::palette(this);
    const ChatEncryptionVisual visual = chatEncryptionVisual(status_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    // Has no parent until setWidget() below hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 32, 24, 32);
    auto* column = new QWidget(content);
    // Limits the line length of the texts: with the 24 margins on both sides, the column stops
    // growing once the content is wider than 488.
    column->setMaximumWidth(440);
    centre->addWidget(column);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    glyph_ = new EncryptionGlyph(visual.variant, 48, chatEncryptionColor(status_, encryptionPanelDark(this)), column);
    v->addWidget(glyph_, 0, Qt::AlignHCenter);
    v->addSpacing(20);
    QFont headlineFont = AppTextStyles::titleMedium().font();
    headlineFont.setWeight(QFont::Bold);
    headline_ = encryptionPanelLabel(visual.headline, headlineFont, p.textPrimary(), column);
    v->addWidget(headline_);
    v->addSpacing(16);
    body_ = encryptionPanelLabel(chatEncryptionBody(status_, agentPeer_), AppTextStyles::bodyLarge().font(), p.textSecondary(), column);
    v->addWidget(body_);
    // The one status the user can change from here. In the others enable_ stays null, so code
    // using it has to check first.
    if (status_ == ChatEncryptionStatus::peerOnSelfOff) {
        v->addSpacing(32);
        QPointer<ChatEncryptionPanel> self(this);
        enable_ = AppButton::primary(appL10n().chatEncryptionEnableCta(), [self] {
            if (self) fireAndForget("encryption_panel.enable", self->enable());
        }, {.fullWidth = true});
        enable_->setObjectName(QStringLiteral("chat-encryption-enable"));
        v->addWidget(enable_);
    }
    v->addSpacing(32);
    auto* legend = new QWidget(column);
    legend->setObjectName(QStringLiteral("chat-encryption-legend"));
    // The selector names this one widget, so its background and border do not spread to the sample
    // bubble and the text inside.
    legend->setStyleSheet(QStringLiteral("#chat-encryption-legend { background: %1; border: 1px solid %2; border-radius: 12px; }")
                              .arg(p.surface().name(QColor::HexArgb), p.border().name(QColor::HexArgb)));
    auto* lv = new QVBoxLayout(legend);
    lv->setContentsMargins(16, 16, 16, 16);
    lv->setSpacing(12);
    auto* sample = new EncryptedSampleBubble(legend);
    sample->setObjectName(QStringLiteral("chat-encryption-legend-sample"));
    lv->addWidget(sample, 0, Qt::AlignRight);
    auto* legendText = new QLabel(appL10n().chatEncryptionBubbleLegend(), legend);
    legendText->setWordWrap(true);
    legendText->setFont(AppTextStyles::bodySmall().font());
    legendText->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(p.textSecondary().name(QColor::HexArgb)));
    lv->addWidget(legendText);
    v->addWidget(legend);
    v->addStretch(1);
    // Set last, when the content already has its layout and children; a scroll area expects the
    // layout to be in place by then.
    scroll->setWidget(content);
}

QString ChatEncryptionPanel::headline() const { return headline_->text(); }
QString ChatEncryptionPanel::body() const { return body_->text(); }

// Runs the toggle and reports how it ended. The panel can be closed while the toggle is pending,
// so after the wait no member may be touched until self has been checked.
Task<void> ChatEncryptionPanel::enable()
{
    // A second press while the first is still pending does nothing.
    if (enabling_) co_return;
    enabling_ = true;
    if (enable_) enable_->setLoading(true);
    QPointer<ChatEncryptionPanel> self(this);
    // The container pointer and a copy of the key live in the coroutine's own frame, so the steps
    // after the wait do not depend on the panel's members for them.
    ProviderContainer* scope = &scope_;
    const ChatEncryptionKey key = key_;
    auto toggle = toggle_(*scope, true);
    const E2eeToggleResult result = co_await std::move(toggle);
    if (!self) co_return;
    enabling_ = false;
    if (enable_) enable_->setLoading(false);
    const AppLocalizations& l = appL10n();
    switch (result.status) {
    case E2eeToggleStatus::enabled:
        showAppSnack(this, l.chatEncryptionEnabledToast(), AppSnackType::success);
        // Makes the provider work out the status again, so the icon stops showing the old one.
        // This and the toast come before the pop, which closes the panel they are called from.
        scope->invalidate(chatEncryptionStatusProvider(key));
        popModalResult(this);
        break;
    // A timeout or a failure leaves the panel open with the button out of its loading state, so
    // the user can try again.
    case E2eeToggleStatus::enableTimeout: showAppSnack(this, l.chatEncryptionEnableTimeout(), AppSnackType::info); break;
    case E2eeToggleStatus::enableFailed: showAppSnack(this, l.chatEncryptionEnableFailed(result.errorText), AppSnackType::error); break;
    default: break;
    }
}

// ---- icon ----

namespace {
constexpr int kIconCrossFadeMs = 150;
} // namespace

ChatEncryptionIcon::ChatEncryptionIcon(ProviderContainer& scope, QString chatId, QString peerId, bool isGroup, bool agentPeer, QWidget* parent)
    : QWidget(parent), scope_(scope), key_{std::move(chatId), QStringLiteral("direct"), std::move(peerId), agentPeer}, agentPeer_(agentPeer),
      active_(!isGroup && !key_.peerUserId.isEmpty())
{
    setObjectName(QStringLiteral("chat-encryption-icon"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("chat-encryption-button"));
    button_->setAutoRaise(true);
    button_->setFixedSize(40, 40);
    button_->setCursor(Qt::PointingHandCursor);
    glyph_ = new EncryptionGlyph(EncryptionGlyphVariant::locked, 20, chatEncryptionColor(ChatEncryptionStatus::hidden, false), button_);
    // Centres the 20 glyph in the 40 button by hand, (40 - 20) / 2 = 10, since the button has no
    // layout.
    glyph_->move(10, 10);
    glyph_->setCrossFadeMs(kIconCrossFadeMs);
    layout->addWidget(button_);
    connect(button_, &QToolButton::clicked, this, [this] { fireAndForget("encryption_icon.panel", openPanel()); });
    // form_ is already nothing at this point, so this collapses the icon at once, without a fade.
    // It needs button_ to exist.
    show(Form::nothing);
    // A group, or a conversation without a peer id, never subscribes, so the icon keeps its zero
    // size for good.
    if (!active_) return;
    QPointer<ChatEncryptionIcon> self(this);
    subs_.push_back(scope_.listen(
        chatEncryptionStatusProvider(key_),
        [self](const AsyncValue<ChatEncryptionStatus>& value) {
            if (self) self->onStatus(value);
        },
        true));
}

// A value gives the button or nothing. Without one, the icon shows a disabled placeholder lock
// while loading if the user's own switch is on, and nothing otherwise.
void ChatEncryptionIcon::onStatus(const AsyncValue<ChatEncryptionStatus>& value)
{
    const bool dark = encryptionPanelDark(this);
    if (const ChatEncryptionStatus* s = value.valueOrNull()) {
        status_ = *s;
        // Returns before the glyph is given a new look, so a lock that fades out keeps the one it
        // had.
        if (*s == ChatEncryptionStatus::hidden) {
            show(Form::nothing);
            return;
        }
        const ChatEncryptionVisual visual = chatEncryptionVisual(*s);
        glyph_->set(visual.variant, chatEncryptionColor(*s, dark));
        button_->setToolTip(visual.tooltip);
        button_->setAccessibleName(visual.tooltip);
        button_->setEnabled(true);
        show(Form::button);
        return;
    }
    // With no status held, openPanel() has nothing to explain and returns early.
    status_.reset();
    if (value.hasError() || !encryptionOwnSwitchOn(scope_)) {
        show(Form::nothing);
        return;
    }
    glyph_->set(EncryptionGlyphVariant::locked, AppPaletteContext::palette(this).textTertiary());
    button_->setToolTip(QString());
    button_->setEnabled(false);
    show(Form::placeholder);
}

// onStatus() sets the glyph before calling this, so for an icon coming out of nothing fadeIn()
// also drops the earlier look that set() remembered; otherwise it would show through.
void ChatEncryptionIcon::show(Form form)
{
    const Form before = form_;
    // Stored before the fade starts, because fadeOut() can run its callback at once and the
    // callback reads form_.
    form_ = form;
    if (form == Form::nothing) {
        // A shown lock fades out before its room goes; one never shown goes at once.
        if (before == Form::nothing) return collapse();
        // The lock stays visible while it fades, but must no longer open the panel.
        button_->setEnabled(false);
        QPointer<ChatEncryptionIcon> self(this);
        glyph_->fadeOut([self] {
            if (self && self->form_ == Form::nothing) self->collapse();
        });
        return;
    }
    // A form coming out of nothing fades in; a change between shown forms cross-fades the glyph.
    if (before == Form::nothing) glyph_->fadeIn();
    button_->setVisible(true);
    setFixedSize(40, 40);
}

// Hiding the button alone would leave a 40 by 40 gap in the header, as show() fixed the icon at
// that size.
void ChatEncryptionIcon::collapse()
{
    button_->setVisible(false);
    setFixedSize(0, 0);
}

Task<void> ChatEncryptionIcon::openPanel()
{
    // The method is public, so it checks for itself that there is a live button and a status to
    // explain.
    if (form_ != Form::button || !status_) co_return;
    auto* panel = new ChatEncryptionPanel(scope_, *status_, key_, agentPeer_);
    auto shown = pushAsModal(this, panel, {.title = appL10n().chatEncryptionStatusTitle()});
    co_await std::move(shown);
}
