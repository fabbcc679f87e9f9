/*
 * Builds the widgets of the full-screen management page: value rows, section headings, the plug-in
 * update card and the top bar. Colours are read from the app palette and written into the labels
 * while a widget is constructed. An info row acts in one of two ways: a copyable one copies its
 * value through the glyph or a long press, while another one runs its tap callback on release. The
 * card and the bar keep no logic of their own and pass clicks to the callbacks they were given.
 */
#include "app/features/agents_cloud/presentation/management/agent_mobile_rows.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Changes a copy of the label's palette and sets it back, so the other roles stay as they were;
// WindowText is the role a QLabel draws its text with.
void agentMobileTint(QLabel* label, const QColor& color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

} // namespace

AgentInfoRow::AgentInfoRow(AgentInfoRowOptions options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    // With more than one line allowed, label, value and glyph line up at the top, so the label
    // stays beside the first line of a wrapped value.
    const Qt::Alignment align = options_.maxLines > 1 ? Qt::AlignTop : Qt::AlignVCenter;
    auto* label = new QLabel(options_.label, this);
    label->setFont(AppTextStyles::bodyMedium().font());
    agentMobileTint(label, KitRoles::textSecondary(palette));
    row->addWidget(label, 0, align);
    value_ = new QLabel(this);
    value_->setFont(AppTextStyles::bodyMedium().font());
    value_->setAlignment(Qt::AlignRight | (options_.maxLines > 1 ? Qt::AlignTop : Qt::AlignVCenter));
    value_->setWordWrap(options_.maxLines > 1);
    const QFontMetrics metrics(value_->font());
    // The height cap does the work of a line limit: with maxLines 3 and a line spacing of 20 the
    // value gets at most 60 pixels, and further lines are cut off.
    value_->setMaximumHeight(metrics.lineSpacing() * options_.maxLines);
    value_->setText(options_.value);
    value_->setMinimumWidth(0);
    // Ignored drops the text's own width from the layout, so a long value cannot push the row
    // wider than the page; the stretch of 1 below gives it the space that is left.
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    agentMobileTint(value_, options_.valueColor.value_or(KitRoles::textPrimary(palette)));
    row->addWidget(value_, 1, align);
    if (options_.copyable) {
        swap_ = new AckSwap([this](bool acknowledged, std::function<void()>) -> QWidget* {
            auto* button = new QToolButton;
            button->setAutoRaise(true);
            button->setObjectName(QStringLiteral("agent-info-row-copy"));
            auto* glyph = new CopyAckGlyph(acknowledged, PanelLook::kGlyphSize, button);
            button->setFixedSize(PanelLook::kGlyphSize + 4, PanelLook::kGlyphSize + 4);
            // The button is 4 pixels larger than the glyph, so an offset of 2 centres it.
            glyph->move(2, 2);
            connect(button, &QToolButton::clicked, this, [this] { copy(); });
            return button;
        }, this);
        row->addWidget(swap_, 0, align);
    } else if (options_.onTap) {
        // Reached only when the row is not copyable: with both options set, copying wins and the
        // row shows neither chevron nor hand cursor.
        chevron_ = new PanelGlyph(PanelGlyphKind::chevronRight, KitRoles::textTertiary, 20, this);
        row->addWidget(chevron_, 0, align);
        setCursor(Qt::PointingHandCursor);
    }
}

QString AgentInfoRow::valueText() const { return value_->text(); }

// Rows that are not copyable have no swap and report false.
bool AgentInfoRow::acknowledged() const { return swap_ && swap_->acknowledged(); }

void AgentInfoRow::copy()
{
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // its parameters in its own frame while captures would die with the lambda object. The
    // QPointer notices when the row is deleted during the wait. On a row without a swap the task
    // ends before copying.
    fireAndForget("agents.info_row.copy", [](QPointer<AckSwap> swap, QString text) -> Task<void> {
        if (!swap) co_return;
        const bool copied = co_await copyTextResiliently(swap, std::move(text));
        // The acknowledgement appears after a copy that succeeded, so a failed one leaves the
        // glyph unchanged.
        if (copied && swap) swap->trigger();
    }(swap_, options_.value));
}

void AgentInfoRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Cleared on each left press, so a long press made earlier does not swallow the next tap.
    longPressed_ = false;
    if (options_.copyable)
        longPress_ = Clock::current().schedule(kLongPressMs, [this] {
            longPressed_ = true;
            copy();
        });
    // Accepting the press makes this row the mouse grabber, which is why the matching release
    // arrives below even when the pointer has left the row.
    event->accept();
}

void AgentInfoRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // A release within kLongPressMs stops the pending copy; after that the timer has already fired
    // and there is nothing left to cancel.
    longPress_.cancel();
    if (longPressed_ || options_.copyable || !options_.onTap) return;
    // Letting go outside the row abandons the tap. The callback comes last, so nothing here
    // touches the row after it has run.
    if (rect().contains(event->position().toPoint())) options_.onTap();
}

AgentSectionTitle::AgentSectionTitle(QString text, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 6);
    label_ = new QLabel(std::move(text), this);
    QFont font = AppTextStyles::bodySmall().font();
    font.setWeight(QFont::Medium);
    label_->setFont(font);
    agentMobileTint(label_, KitRoles::textSecondary(AppPaletteContext::palette(this)));
    row->addWidget(label_);
}

QString AgentSectionTitle::text() const { return label_->text(); }

AgentPluginUpdateCard::AgentPluginUpdateCard(AgentPluginUpdate update, std::function<void()> onUpdate, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-plugin-update-card"));
    const AppLocalizations& l = appL10n();
    const AppPalette& palette = AppPaletteContext::palette(this);
    // A plain QWidget does not paint its background by itself; without this the Window colour set
    // below would not show.
    setAutoFillBackground(true);
    QPalette bg = this->palette();
    bg.setColor(QPalette::Window, KitRoles::surface(palette));
    setPalette(bg);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QWidget(this);
    auto* topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(16, 12, 16, 12);
    auto* headline = new QLabel(l.agentPluginUpdateNewVersion(update.latestVersion), top);
    QFont strong = AppTextStyles::bodyMedium().font();
    strong.setWeight(QFont::DemiBold);
    headline->setFont(strong);
    topColumn->addWidget(headline);
    if (!update.description.isEmpty()) {
        auto* description = new QLabel(update.description, top);
        description->setWordWrap(true);
        description->setFont(AppTextStyles::bodySmall().font());
        agentMobileTint(description, KitRoles::textSecondary(palette));
        topColumn->addWidget(description);
    }
    column->addWidget(top);
    column->addWidget(new PanelRowDivider(0, this));
    auto* action = new QToolButton(this);
    action->setObjectName(QStringLiteral("agent-plugin-update-action"));
    action->setAutoRaise(true);
    // The button has no text of its own, since its wording sits in child labels, so assistive
    // tools need the name set here.
    action->setAccessibleName(l.agentPluginUpdateAction());
    action->setToolButtonStyle(Qt::ToolButtonTextOnly);
    action->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* actionRow = new QHBoxLayout(action);
    actionRow->setContentsMargins(16, 10, 16, 10);
    // Without a known version the label stays, but blank: its stretch still pushes the action text
    // to the right, and installedText() returns an empty string.
    installed_ = new QLabel(update.currentVersion.isEmpty() ? QString() : l.agentPluginUpdateInstalled(update.currentVersion), action);
    agentMobileTint(installed_, KitRoles::textTertiary(palette));
    if (!update.currentVersion.isEmpty()) action->setAccessibleDescription(installed_->text());
    actionRow->addWidget(installed_, 1);
    auto* label = new QLabel(l.agentPluginUpdateAction(), action);
    QFont medium = AppTextStyles::bodyMedium().font();
    medium.setWeight(QFont::Medium);
    label->setFont(medium);
    agentMobileTint(label, KitRoles::accent(palette));
    actionRow->addWidget(label);
    actionRow->addWidget(new PanelGlyph(PanelGlyphKind::chevronRight, KitRoles::textTertiary, 20, action));
    // A QToolButton takes its size hint from its own text and icon, both unset here, and not from
    // the layout inside it; this floor keeps room for the labels.
    action->setMinimumHeight(44);
    connect(action, &QToolButton::clicked, this, [onUpdate] {
        if (onUpdate) onUpdate();
    });
    action_ = action;
    column->addWidget(action);
}

QString AgentPluginUpdateCard::installedText() const { return installed_->text(); }

AgentMobileAppBar::AgentMobileAppBar(QString title, std::function<void()> onBack, QWidget* trailing, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-mobile-bar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("agent-mobile-back"));
    back->setAutoRaise(true);
    back->setIcon(kitIcon(KitIcon::back));
    // Falls back to a character when no icon could be loaded, so the button is not left blank.
    if (back->icon().isNull()) back->setText(QStringLiteral("‹"));
    connect(back, &QToolButton::clicked, this, [onBack] {
        if (onBack) onBack();
    });
    row->addWidget(back);
    auto* label = new QLabel(std::move(title), this);
    label->setAlignment(Qt::AlignCenter);
    QFont font = AppTextStyles::titleMedium().font();
    label->setFont(font);
    row->addWidget(label, 1);
    auto* right = new QWidget(this);
    auto* rightRow = new QHBoxLayout(right);
    rightRow->setContentsMargins(0, 0, 0, 0);
    if (trailing) rightRow->addWidget(trailing);
    // The right side is at least as wide as the back button, which keeps the title centred when
    // there are no actions; wider actions shift it to the left.
    right->setMinimumWidth(back->sizeHint().width());
    row->addWidget(right);
}
