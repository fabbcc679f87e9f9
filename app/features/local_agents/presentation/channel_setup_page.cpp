#include "app/features/local_agents/presentation/channel_setup_page.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/local_agents/presentation/channel_port.h"
#include "app/l10n/app_localizations.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

ChannelSetupPage::ChannelSetupPage(ProviderContainer& scope, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("channel-setup"));
    const LocalAgentsChannelPort port = scope.read(localAgentsChannelPortProvider);
    instruction_ = port.skillInstallText ? port.skillInstallText() : QString();
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 24, 20, 20);
    column->setSpacing(12);
    auto text = [&](const QString& t, QFont font, QColor color) {
        auto* label = new QLabel(t, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(font);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, color);
        label->setPalette(pal);
        column->addWidget(label);
        return label;
    };
    text(l.localAgentsAddServiceOtherPaste(), AppTextStyles::bodySmall().font(), p.textSecondary());
    text(instruction_, QFontDatabase::systemFont(QFontDatabase::FixedFont), p.textPrimary())->setObjectName(QStringLiteral("channel-instruction"));
    auto* copyButton = AppButton::primary(l.localAgentsCheckCopyCommand(), [this] { copy(); }, {.fullWidth = true});
    copyButton->setEnabled(!instruction_.isEmpty());
    column->addWidget(copyButton);
    text(l.localAgentsAddServiceOtherOutcome(), AppTextStyles::bodySmall().font(), p.textTertiary());
}

void ChannelSetupPage::copy() const
{
    QApplication::clipboard()->setText(instruction_);
}
