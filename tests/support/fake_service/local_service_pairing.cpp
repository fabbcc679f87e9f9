// Pairing of agents made from an agent image: once the instance runs, its agent activates on
// its own, with an account of its own, a friendship with the owner and their conversation.
#include "tests/support/fake_service/local_service.h"

#include "platform/ids/ids.h"
#include "tests/support/fake_service/local_service_parts.h"

namespace testsupport {

using namespace localservice;

// Makes one agent for an image at most once: the agent_id written back into image at the end is
// what the first check finds on a later call. The caller's image is changed in place through the
// reference.
void LocalChatService::pairImageInstance(Json& image)
{
    // An absent "polls" reads as 0. A count of 0 or 1 returns without touching anything; 2 is the
    // first that pairs.
    if (image.contains("agent_id") || image.value("polls", int64_t(0)) < 2) return;
    const QString owner = qtext(image, "owner_id");
    if (!userExists(owner)) return;
    const std::string display = image.value("display_name", std::string());
    // Eight random bytes become 16 hex digits. Without a display name the last four also name the
    // account, so an id ending in 3f9c gives "Agent 3f9c".
    const QString agentId = QStringLiteral("agt_") + QString::fromLatin1(secureRandomBytes(8).toHex());
    const QString agentUser = createUser(QString(), QString(),
                                         display.empty() ? QStringLiteral("Agent ") + agentId.right(4) : QString::fromStdString(display));
    user(agentUser)["type"] = "agent";
    user(agentUser)["owner_id"] = owner.toStdString();
    befriend(owner, agentUser);
    const QString conversationId = createConversation("direct", owner, {agentUser}, QString());
    // Written after the account and the conversation, because the record holds the ids of both.
    state_["agents"][agentId.toStdString()] = {{"id", agentId.toStdString()},
                                               {"user_id", agentUser.toStdString()},
                                               {"owner_id", owner.toStdString()},
                                               {"platform", "image"},
                                               {"type", "image"},
                                               {"plugin_version", ""},
                                               {"behavior", ""},
                                               {"conversation_id", conversationId.toStdString()},
                                               {"apps", Json::array()}};
    image["agent_id"] = agentId.toStdString();
    image["conversation_id"] = conversationId.toStdString();
    changed();
}

// Picks the owner's code with the latest expiry. Codes already past their expiry still count, and
// an owner without codes gets nullopt.
std::optional<QString> LocalChatService::lastConnectCode(const QString& ownerId) const
{
    if (!state_.contains("connect_codes")) return std::nullopt;
    std::optional<QString> newest;
    int64_t newestExpiry = 0;
    for (const auto& [code, entry] : state_["connect_codes"].items()) {
        const int64_t expires = entry.value("expires_at", int64_t(0));
        // Equal expiries pass this check, so the later one in the walk wins: 500, 900, 900 ends on
        // the third entry.
        if (qtext(entry, "owner_id") != ownerId || expires < newestExpiry) continue;
        newest = QString::fromStdString(code);
        newestExpiry = expires;
    }
    return newest;
}

} // namespace testsupport
