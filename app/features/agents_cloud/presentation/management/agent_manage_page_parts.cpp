/*
 * Widgets and helpers that agent management pages are put together from: a picture that fades in a
 * hover overlay, a platform label, a title row and the openers of the text editors. Settings
 * changes run as a chain of coroutines: the form's callback stores one item through the
 * repository, a failure is shown and rethrown to the form, and a success makes the profile editor
 * reload its config. Pages and editors are held through QPointer across waits and in callbacks,
 * because either can be destroyed before the work ends. The provider scope travels as a raw
 * pointer and must outlive that work.
 */
#include "app/features/agents_cloud/presentation/management/agent_manage_page_parts.h"

#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/presentation/management/agent_profile_editor.h"
#include "app/features/agents_cloud/presentation/management/agent_text_editors.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/manage_config_renderer.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kAgentAvatarFadeMs = 150;

// The dark circle with a camera glyph and "Change" shown while the pointer is over the picture.
class AgentAvatarHoverOverlay : public QWidget {
public:
    explicit AgentAvatarHoverOverlay(QWidget* parent) : QWidget(parent)
    {
        // Presses and releases pass through to what lies beneath, so the overlay never takes the
        // tap that the picker acts on.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* column = new QVBoxLayout(this);
        // In the 80 px picker this leaves 80 - 18 - 18 = 44 px of height for the camera, the 2 px
        // gap and the caption.
        column->setContentsMargins(0, 18, 0, 18);
        column->setSpacing(2);
        auto* icon = new QLabel(this);
        kitIconLabel(icon, kitIcon(KitIcon::camera), 20);
        icon->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(appL10n().agentAvatarChange(), this);
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("color: white; font-size: 11px;"));
        column->addWidget(icon);
        column->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Alpha 110 of 255 is about 43 % black, so the picture stays visible behind the white
        // caption.
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawEllipse(rect());
    }
};

} // namespace

AgentAvatarPicker::AgentAvatarPicker(ProviderContainer& scope, QString avatarUrl, QString name, bool uploading,
                                     std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), avatarUrl_(avatarUrl), uploading_(uploading), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("agent-manage-avatar"));
    setFixedSize(kSize, kSize);
    auto* avatar = new UnifiedAvatar(scope, {.name = name, .agent = true, .size = kSize, .avatarUrl = avatarUrl}, this);
    avatar->setGeometry(0, 0, kSize, kSize);
    // While uploading no hover overlay is made and hover_ stays null, which hoverShown and the
    // fade both take as nothing to show.
    if (uploading_) {
        auto* overlay = new AvatarUploadingOverlay(kSize, std::nullopt, this);
        overlay->setGeometry(0, 0, kSize, kSize);
    } else {
        hover_ = new AgentAvatarHoverOverlay(this);
        hover_->setGeometry(0, 0, kSize, kSize);
        auto* effect = new QGraphicsOpacityEffect(hover_);
        // The overlay is present from the start but fully transparent; hovering changes only this
        // opacity, not the widget's visibility. It is created after the avatar and therefore
        // stacks above it.
        effect->setOpacity(0);
        hover_->setGraphicsEffect(effect);
    }
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool AgentAvatarPicker::hoverShown() const
{
    if (!hover_) return false;
    auto* effect = static_cast<QGraphicsOpacityEffect*>(hover_->graphicsEffect());
    // Halfway counts as the limit: in a full fade-in of 150 ms this turns true after about 75 ms.
    return effect && effect->opacity() > 0.5;
}

static void agentAvatarFade(QWidget* overlay, double to)
{
    if (!overlay) return;
    auto* effect = static_cast<QGraphicsOpacityEffect*>(overlay->graphicsEffect());
    auto* fade = new QPropertyAnimation(effect, "opacity", overlay);
    fade->setDuration(kAgentAvatarFadeMs);
    fade->setEndValue(to);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void AgentAvatarPicker::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    agentAvatarFade(hover_, 1);
}

void AgentAvatarPicker::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    agentAvatarFade(hover_, 0);
}

void AgentAvatarPicker::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must land inside the widget, so dragging off the picture before letting go
    // cancels the tap. The test uses the square bounds, so the corners outside the circle count
    // too.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

QWidget* agentPlatformPill(const QString& platform)
{
    // Callers must check for null before placing the result; otherwise they get a label without a
    // parent, which is theirs until a layout or parent takes it.
    if (platform.isEmpty()) return nullptr;
    auto* pill = new QLabel(platform);
    pill->setObjectName(QStringLiteral("agent-manage-platform"));
    pill->setFont(AppTextStyles::labelSmall().font());
    pill->setContentsMargins(8, 2, 8, 2);
    pill->setStyleSheet(QStringLiteral("QLabel { border-radius: 9px; background: rgba(128,128,128,0.16); }"));
    return pill;
}

AgentDocRow::AgentDocRow(AgentDocRowOptions options, QWidget* parent) : QWidget(parent)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(PanelLook::kRowPaddingH, PanelLook::kRowPaddingV, PanelLook::kRowPaddingH, PanelLook::kRowPaddingV);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(options.title, content);
    title->setFont(AppTextStyles::bodyMedium().font());
    titles->addWidget(title);
    const AppPalette& palette = AppPaletteContext::palette(this);
    // A hint appears only on a muted row: with muted false the text is ignored, and hintShown()
    // reports false even though a hint was passed.
    if (options.muted && !options.hint.isEmpty()) {
        hint_ = new QLabel(options.hint, content);
        hint_->setFont(AppTextStyles::bodySmall().font());
        hint_->setWordWrap(true);
        QPalette p = hint_->palette();
        p.setColor(QPalette::WindowText, KitRoles::textSecondary(palette));
        hint_->setPalette(p);
        titles->addWidget(hint_);
    }
    row->addLayout(titles, 1);
    if (!options.value.isEmpty()) {
        value_ = new QLabel(options.value, content);
        value_->setFont(AppTextStyles::bodyMedium().font());
        QPalette p = value_->palette();
        p.setColor(QPalette::WindowText, options.muted ? KitRoles::textTertiary(palette) : KitRoles::textPrimary(palette));
        value_->setPalette(p);
        row->addSpacing(PanelLook::kLabelGap);
        row->addWidget(value_);
    }
    if (options.chevron) {
        row->addSpacing(PanelLook::kTrailingGap);
        row->addWidget(new PanelGlyph(PanelGlyphKind::chevronRight, KitRoles::textTertiary, PanelLook::kGlyphSize, content));
    }
    // Only onTap is moved out of the options here, so the title is still intact for the accessible
    // name on the next line.
    ink_ = new DesktopRowInk(content, {.onTap = std::move(options.onTap)}, this);
    ink_->setAccessibleName(options.title);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(ink_);
}

QString AgentDocRow::valueText() const { return value_ ? value_->text() : QString(); }

// The pointer form of the cast gives null for another host type instead of throwing; a class
// derived from ApiModelHost would match as well.
bool agentHostIsApiModel(const LocalAgentHost& host) { return dynamic_cast<const ApiModelHost*>(&host) != nullptr; }

Task<void> changeAgentConfigItem(QPointer<QWidget> context, ProviderContainer* scope, QString agentId, QString key, Json value)
{
    // The exception is carried out of the handler so that the snack can be shown first and the
    // same error rethrown after it. The rethrow matters to storeAgentConfigItem, which would
    // otherwise reload as if the change had been stored.
    std::exception_ptr failure;
    try {
        auto task = scope->read(agentRepositoryProvider)->updateConfigItem(agentId, key, value);
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // The page may have closed during the request; then only the snack is skipped and the caller
    // still gets the failure.
    if (context) showAppSnack(context, appL10n().agentConfigUpdateFailed(humanError(failure)), AppSnackType::error);
    std::rethrow_exception(failure);
}

namespace {

// The change stored, then the form fetched again; a failure goes back to the form.
Task<void> storeAgentConfigItem(QPointer<QWidget> page, QPointer<AgentProfileEditor> owner, ProviderContainer* scope,
                                QString agentId, QString key, Json value)
{
    auto change = changeAgentConfigItem(page, scope, std::move(agentId), std::move(key), std::move(value));
    // A failed change throws here, so the reload below runs only after a stored one. The editor is
    // tested after the wait because it can disappear meanwhile.
    co_await std::move(change);
    if (owner) owner->reloadConfig();
}

} // namespace

void pushAgentManageSubPage(std::string tag, QWidget* context, QWidget* page, QString title, DesktopModalSize size)
{
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the temporary lambda object and dangle once this statement ends and the
    // coroutine resumes.
    fireAndForget(std::move(tag), [](QPointer<QWidget> c, QWidget* p, QString t, DesktopModalSize s) -> Task<void> {
        if (!c) {
            delete p;
            co_return;
        }
        auto pushed = pushModalSubPage(c, p, std::move(t), s);
        co_await std::move(pushed);
    }(QPointer<QWidget>(context), page, std::move(title), size));
}

void openAgentBioEditor(std::string tag, QWidget* context, ProviderContainer& scope, AgentProfileEditor* editor)
{
    // The sub-page can outlive the editor, so its callback goes through a guarded pointer and does
    // nothing once the editor is gone. The editor itself must not be null here, since its id and
    // text are read at once.
    QPointer<AgentProfileEditor> target(editor);
    auto* page = new AgentBioEditorPage(scope, editor->agentId(), editor->displayBio(), [target](const QString& bio) {
        if (target) target->bioSaved(bio);
    });
    pushAgentManageSubPage(std::move(tag), context, page, appL10n().agentBioLabel());
}

void openAgentBehaviorEditor(std::string tag, QWidget* context, ProviderContainer& scope, AgentProfileEditor* editor)
{
    QPointer<AgentProfileEditor> target(editor);
    auto* page = new AgentBehaviorEditorPage(scope, editor->agentId(), editor->behavior(), [target](const QString& text) {
        if (target) target->behaviorSaved(text);
    });
    pushAgentManageSubPage(std::move(tag), context, page, appL10n().agentBehaviorTitle());
}

// Deletion is deferred because a rebuild can be set off by a signal from a widget inside the old
// content, which must survive until its handler returns. Hiding comes before detaching, as a
// widget without a parent counts as a window of its own. Detaching at once also keeps the old rows
// out of child lookups on the page.
void retireAgentManageContent(QLayout* layout, QWidget* content)
{
    if (!content) return;
    layout->removeWidget(content);
    content->hide();
    content->setParent(nullptr);
    content->deleteLater();
}

QToolButton* agentQrButton(const QString& objectName, QObject* receiver, std::function<void()> onTap)
{
    auto* qr = new QToolButton;
    qr->setObjectName(objectName);
    qr->setAutoRaise(true);
    qr->setIcon(kitIcon(KitIcon::qr));
    // Without an icon theme the button still says what it opens.
    if (qr->icon().isNull()) qr->setText(QStringLiteral("QR"));
    qr->setToolTip(appL10n().agentQrCardTitle());
    // With receiver as the connection's context, Qt drops the connection when it is destroyed, so
    // onTap cannot run for a page that has gone. onTap must not be empty, as it is called
    // unchecked.
    QObject::connect(qr, &QToolButton::clicked, receiver, [onTap = std::move(onTap)] { onTap(); });
    return qr;
}

ManageConfigRenderer* agentConfigForm(QWidget* page, ProviderContainer& scope, AgentProfileEditor* editor,
                                      ManageConfigRenderer* form)
{
    // A reused form gets only new text; it keeps the callback from its creation, so it must be
    // passed back with the same page and editor.
    if (form) {
        form->setConfig(editor->configText());
        return form;
    }
    QPointer<QWidget> self(page);
    QPointer<AgentProfileEditor> owner(editor);
    ProviderContainer* s = &scope;
    const QString id = editor->agentId();
    return new ManageConfigRenderer(editor->configText(), [self, owner, s, id](QString key, Json value) {
        return storeAgentConfigItem(self, owner, s, id, std::move(key), std::move(value));
    });
}
