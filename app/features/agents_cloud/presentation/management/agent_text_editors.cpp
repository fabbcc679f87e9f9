/*
 * Wires the shared Markdown sheet to the two text fields of an agent that can be saved from it.
 * Each page hands the sheet an onSave callback that starts a static coroutine. That coroutine
 * sends the text through the agent repository, reports the sent text to the opener, and then, if
 * the page still exists, shows a notice and closes it.
 */
#include "app/features/agents_cloud/presentation/management/agent_text_editors.h"

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/markdown_text_sheet.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QVBoxLayout>

namespace {

// Lets the sheet fill the page without margins; the layout also makes the page the owner of the
// sheet.
void agentEditorFill(QWidget* page, QWidget* sheet)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sheet);
}

} // namespace

AgentBehaviorEditorPage::AgentBehaviorEditorPage(ProviderContainer& scope, QString agentId, QString initialText,
                                                 std::function<void(const QString&)> onSaved, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-behavior-editor"));
    const AppLocalizations& l = appL10n();
    // The sheet's callback holds a guarded pointer instead of this, because a save can still be
    // running when the page is destroyed.
    QPointer<AgentBehaviorEditorPage> self(this);
    ProviderContainer* s = &scope;
    sheet_ = new MarkdownTextSheet({.mode = MarkdownTextMode::edit,
                                    .initialText = initialText,
                                    .title = l.agentBehaviorTitle(),
                                    .maxLength = kMaxLength,
                                    .hint = l.agentBehaviorHint(),
                                    .onSave = [self, s, agentId, onSaved](QString text) {
                                        return saveText(self, s, agentId, std::move(text), onSaved);
                                    }});
    agentEditorFill(this, sheet_);
}

// Static, with its arguments held by value, so that it needs nothing from the page while the
// request runs. If the awaited update throws, nothing below it runs: no callback, no notice, and
// the editor stays open.
Task<void> AgentBehaviorEditorPage::saveText(QPointer<AgentBehaviorEditorPage> self, ProviderContainer* scope, QString agentId,
                                             QString text, std::function<void(const QString&)> onSaved)
{
    auto task = scope->read(agentRepositoryProvider)->updateAgentBehavior(agentId, text);
    co_await std::move(task);
    // Runs before the check on self: the text is stored by now, so the opener must hear of it even
    // when the editor has gone. For the same reason the callback must not rely on the editor still
    // existing.
    if (onSaved) onSaved(text);
    if (!self) co_return;
    showAppSnack(self->window(), appL10n().agentBehaviorUpdated(), AppSnackType::success);
    popModalResult(self);
}

AgentBioEditorPage::AgentBioEditorPage(ProviderContainer& scope, QString agentId, QString initialBio,
                                       std::function<void(const QString&)> onSaved, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agent-bio-editor"));
    const AppLocalizations& l = appL10n();
    QPointer<AgentBioEditorPage> self(this);
    ProviderContainer* s = &scope;
    // The same wiring as in the behaviour editor, with the bio's own length limit and save
    // routine.
    sheet_ = new MarkdownTextSheet({.mode = MarkdownTextMode::edit,
                                    .initialText = initialBio,
                                    .title = l.agentBioLabel(),
                                    .maxLength = kMaxLength,
                                    .hint = l.agentBioHint(),
                                    .onSave = [self, s, agentId, onSaved](QString text) {
                                        return saveBio(self, s, agentId, std::move(text), onSaved);
                                    }});
    agentEditorFill(this, sheet_);
}

Task<void> AgentBioEditorPage::saveBio(QPointer<AgentBioEditorPage> self, ProviderContainer* scope, QString agentId, QString text,
                                       std::function<void(const QString&)> onSaved)
{
    // The trimmed text is both sent and reported, so the opener shows what was stored: "  hi  "
    // becomes "hi", and a text of spaces alone becomes an empty bio.
    const QString bio = text.trimmed();
    AgentProfileChanges changes;
    // Bio is the one field set on the changes; the others keep their defaults.
    changes.bio = bio;
    auto task = scope->read(agentRepositoryProvider)->updateAgent(agentId, changes);
    co_await std::move(task);
    if (onSaved) onSaved(bio);
    if (!self) co_return;
    showAppSnack(self->window(), appL10n().agentBioUpdated(), AppSnackType::success);
    popModalResult(self);
}
