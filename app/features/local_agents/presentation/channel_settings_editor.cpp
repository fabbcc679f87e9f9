/*
 * Edits the settings text of one scope in a sheet, with a strip of problem lines above it. The
 * constructor renders the text through the channel port, and showIssues() rebuilds the strip from
 * whatever text it is given. The sheet's save callback runs save(), which writes through the port
 * first and rebuilds the strip only after a successful write. Its exceptions travel back to the
 * sheet through the returned task.
 */
#include "app/features/local_agents/presentation/channel_settings_editor.h"

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/markdown_text_sheet.h"
#include "app/features/local_agents/presentation/channel_port.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <stdexcept>

ChannelSettingsEditorPage::ChannelSettingsEditorPage(ProviderContainer& scope, QString channelScope, QWidget* parent)
    : QWidget(parent), scope_(scope), channelScope_(std::move(channelScope))
{
    setObjectName(QStringLiteral("channel-settings-editor"));
    const LocalAgentsChannelPort port = scope_.read(localAgentsChannelPortProvider);
    const QString text = port.renderSettings ? port.renderSettings(channelScope_) : QString();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    strip_ = new QWidget(this);
    stripColumn_ = new QVBoxLayout(strip_);
    stripColumn_->setContentsMargins(16, 12, 16, 12);
    stripColumn_->setSpacing(4);
    column->addWidget(strip_);
    MarkdownTextSheetOptions options;
    options.initialText = text;
    options.title = appL10n().machineChannelSettingsTitle();
    options.onSave = [this](QString t) { return save(std::move(t)); };
    column->addWidget(new MarkdownTextSheet(std::move(options), this), 1);
    // Needs stripColumn_, so it can only run once the strip is built.
    showIssues(text);
}

QStringList ChannelSettingsEditorPage::issueLines() const
{
    return issues_;
}

void ChannelSettingsEditorPage::showIssues(const QString& text)
{
    // takeAt() only detaches the item, and a layout item does not own its widget, so both are
    // deleted here. It returns null once the column is empty.
    while (QLayoutItem* item = stripColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    issues_.clear();
    const LocalAgentsChannelPort port = scope_.read(localAgentsChannelPortProvider);
    const QList<QPair<int, QString>> issues = port.settingsIssues ? port.settingsIssues(text) : QList<QPair<int, QString>>{};
    for (const auto& [index, line] : issues) {
        issues_.append(appL10n().machineChannelSettingsIssue(index + 1, line.trimmed()));
        auto* label = new QLabel(issues_.last(), strip_);
        label->setWordWrap(true);
        label->setFont(AppTextStyles::bodySmall().font());
        stripColumn_->addWidget(label);
    }
    strip_->setVisible(!issues_.isEmpty());
}

Task<void> ChannelSettingsEditorPage::save(QString text)
{
    const LocalAgentsChannelPort port = scope_.read(localAgentsChannelPortProvider);
    if (!port.saveSettings) throw std::runtime_error("the device channel is not running");
    // The page can be closed while the write is pending, so its members are used after the await
    // only once self is checked.
    QPointer<ChannelSettingsEditorPage> self(this);
    Task<bool> saving = port.saveSettings(channelScope_, text);
    const bool written = co_await std::move(saving);
    // A scope the channel no longer holds took nothing: the sheet shows the failure and stays.
    if (!written) throw std::runtime_error("this session scope is no longer running; nothing was written");
    if (!self) co_return;
    showIssues(text);
    showAppSnack(this, appL10n().machineChannelSettingsSaved(), AppSnackType::success);
    // With issues left the page stays open so the strip can be read; the text is already saved
    // either way.
    if (issues_.isEmpty()) popModalResult(this);
}
