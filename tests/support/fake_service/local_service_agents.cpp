// Agents of the local chat service: one demo agent, "agt_demo", with a chat account of its own
// and owned by the first demo account, so agent ids resolve to the user the conversation is with.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"

namespace testsupport {

using namespace localservice;

namespace {

const std::string kDemoAgentId = "agt_demo";

} // namespace

void LocalChatService::installAgentRoutes()
{
    on("GET", "/agents/*", [this](const Caller&, const RecordedRequest& r) {
        const std::string id = r.decodedPath().section(QLatin1Char('/'), 3, 3).toStdString();
        if (options_.demo && id == kDemoAgentId && !state_["agents"].contains(kDemoAgentId)) {
            QString owner;
            for (const auto& [userId, u] : state_["users"].items())
                if (qtext(u, "phone") == kDemoPhoneA) owner = QString::fromStdString(userId);
            const QString account = createUser(QString(), QString(), QStringLiteral("Demo Agent"));
            user(account)["type"] = "agent";
            state_["agents"][kDemoAgentId] = {{"id", kDemoAgentId},
                                              {"user_id", account.toStdString()},
                                              {"owner_id", owner.toStdString()},
                                              {"name", "Demo Agent"}};
        }
        if (!state_["agents"].contains(id)) return notFound("agent");
        return FakeResponse::ok({{"agent", state_["agents"][id]}});
    });
}

} // namespace testsupport
