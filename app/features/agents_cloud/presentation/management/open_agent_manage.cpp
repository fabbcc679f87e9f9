/*
 * Opens the management page of an agent as a modal sub-page and turns its closing result into an
 * optional bool. The profile variant checks for an agent id, converts the profile to an agent
 * record and then goes through openAgentManage. The binding wraps both functions in an
 * AgentManageOpener.
 */
#include "app/features/agents_cloud/presentation/management/open_agent_manage.h"

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/agents_cloud/logic/agent_manage_opener.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page.h"
#include "app/l10n/app_localizations.h"

Task<std::optional<bool>> openAgentManage(ProviderContainer& scope, QPointer<QWidget> context, AgentInfo info, QString agentId)
{
    if (!context) co_return std::nullopt;
    auto* page = new AgentManagePage(scope, std::move(agentId), std::move(info));
    auto pushed = pushModalSubPage(context, page, appL10n().agentManageTitle());
    const QVariant result = co_await std::move(pushed);
    // Accepts nothing but a real bool: true and false pass through, while an invalid QVariant or
    // another type gives null. Calling toBool() without this test would turn a close without a
    // result into false.
    if (result.typeId() == QMetaType::Bool) co_return result.toBool();
    co_return std::nullopt;
}

Task<std::optional<bool>> openAgentManageForProfile(ProviderContainer& scope, QPointer<QWidget> context, UserProfile profile)
{
    if (!context) co_return std::nullopt;
    if (profile.agentId.isEmpty()) {
        showAppSnack(context, appL10n().profileAgentNoManageEntry(), AppSnackType::warning);
        co_return std::nullopt;
    }
    const QString agentId = profile.agentId;
    auto opened = openAgentManage(scope, context, agentInfoFromProfile(profile), agentId);
    co_return co_await std::move(opened);
}

ProviderOverride agentManageOpenerBinding()
{
    return agentManageOpenerProvider.overrideWith([](Ref& ref) {
        // The container is kept by pointer since the callbacks run long after this builder
        // returns; it must outlive the opener.
        ProviderContainer* scope = &ref.container();
        AgentManageOpener opener;
        opener.open = [scope](QPointer<QWidget> context, AgentInfo info, QString agentId) {
            return openAgentManage(*scope, std::move(context), std::move(info), std::move(agentId));
        };
        opener.openForProfile = [scope](QPointer<QWidget> context, UserProfile profile) {
            return openAgentManageForProfile(*scope, std::move(context), std::move(profile));
        };
        return opener;
    });
}
