// Deactivating an agent account: only its owner may, the agent's account is marked deleted and
// its record goes, so a second removal answers "agent not found".
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"

namespace testsupport {

using namespace localservice;

void LocalChatService::installAgentRemovalRoutes()
{
    on("DELETE", "/agents/*", [this](const Caller& c, const RecordedRequest& r) {
        const std::string id = r.decodedPath().section('/', 3, 3).toStdString();
        Json& agents = state_["agents"];
        const auto it = agents.find(id);
        if (it == agents.end()) return notFound("agent");
        if (qtext(*it, "owner_id") != c.userId) return forbidden();
        const QString account = qtext(*it, "user_id");
        if (userExists(account)) user(account)["deleted"] = true;
        agents.erase(it);
        return FakeResponse::ok();
    });
}

} // namespace testsupport
