/*
 * Builds the overrides that connect agent management to its openers, dialogs and editors. The
 * ports object is filled with callables when its provider is built; those that need state capture
 * the container's address, so the container must outlive them. Both document editors go through
 * one coroutine, told apart by the document kind. The model field maps the page's inputs onto the
 * shared picker's options.
 */
#include "app/bindings/agent_management_bindings.h"

#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/avatar_upload_flow.h"
#include "app/features/agents_cloud/logic/agent_manage_ports.h"
#include "app/features/agents_cloud/presentation/console/open_agent_console.h"
#include "app/features/agents_cloud/presentation/management/open_agent_manage.h"
#include "app/features/local_agents/presentation/agent_document_editors.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace {

// The widget is held by QPointer, which turns null when it is destroyed, so an editor asked for by
// a page already gone ends without creating anything. The task finishes when the pushed sub-page's
// task does.
Task<void> agentDocumentEditor(QPointer<QWidget> context, ProviderContainer* scope, LocalAgentBinding binding,
                               LocalAgentDocumentKind kind)
{
    if (!context) co_return;
    const QString title = kind == LocalAgentDocumentKind::persona ? appL10n().localAgentsPersona() : appL10n().localAgentsSchedule();
    auto* page = new LocalAgentDocumentEditorPage(*scope, kind, localAgentFolderOf(binding));
    auto pushed = pushModalSubPage(context, page, title);
    co_await std::move(pushed);
}

} // namespace

std::vector<ProviderOverride> agentManagementBindings()
{
    std::vector<ProviderOverride> out;
    out.push_back(agentManageOpenerBinding());
    out.push_back(agentConsoleOpenerBinding());
    out.push_back(agentManagePortsProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        AgentManagePorts ports;
        ports.pickAvatarImage = [](QPointer<QWidget> context) { return pickAndCropAvatarFile(context); };
        // A deleted agent's mini apps leave the lists and their windows close.
        ports.removeAgentZandels = [scope](QString agentUserId, QStringList hosts) -> Task<void> {
            // Builds a set from the host list, so a host named twice counts once: [a, b, a]
            // becomes {a, b}.
            scope->read(zandelEntriesControllerProvider.notifier)->removeOwnedByAgent(agentUserId, QSet<QString>(hosts.begin(), hosts.end()));
            co_return;
        };
        ports.modelField = [](AgentManageModelFieldInputs inputs, QWidget* parent) -> QWidget* {
            ModelPickerOptions options;
            options.models = inputs.models;
            options.value = inputs.value;
            options.hostDefault = inputs.defaultModel;
            options.allowHostDefault = true;
            options.allowCustom = inputs.allowCustom;
            // Moves the callback out of inputs, which is this lambda's own copy, so the caller's
            // object is untouched.
            options.onChanged = std::move(inputs.onChanged);
            return new ModelPickerField(std::move(options), parent);
        };
        ports.openPersonaEditor = [scope](QPointer<QWidget> context, LocalAgentBinding binding) {
            return agentDocumentEditor(std::move(context), scope, std::move(binding), LocalAgentDocumentKind::persona);
        };
        ports.openScheduleEditor = [scope](QPointer<QWidget> context, LocalAgentBinding binding) {
            return agentDocumentEditor(std::move(context), scope, std::move(binding), LocalAgentDocumentKind::schedule);
        };
        return ports;
    }));
    return out;
}
