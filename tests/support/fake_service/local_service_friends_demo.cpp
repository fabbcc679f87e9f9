// What the friend requests show of the local chat service's demo: a stranger with a bio who
// asked Ada to be friends, a request from someone Ada has blocked, which her client hides, and
// the account that reviews connector projects.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"

namespace testsupport {

using namespace localservice;

namespace {

const std::string kConnectorReviewUserId = "usr_01HALVRNC0NNECT0RREV1EW000";

} // namespace

void LocalChatService::seedFriendsDemo()
{
    if (!options_.demo || state_.contains("friends_demo")) return;
    const std::optional<QString> ada = userIdByPhone(kDemoPhoneA);
    if (!ada) return;
    const int64_t now = Clock::current().nowMs();
    const QString hana = createUser(QStringLiteral("+15550100011"), QStringLiteral("hana@demo.invalid"), QStringLiteral("Hana Demo"));
    user(hana)["bio"] = "Met you at the release party.";
    const QString ivo = createUser(QStringLiteral("+15550100012"), QStringLiteral("ivo@demo.invalid"), QStringLiteral("Ivo Demo"));
    QStringList blocked = idsOf(state_["blocks"].value(ada->toStdString(), Json::array()));
    if (!blocked.contains(ivo)) blocked << ivo;
    state_["blocks"][ada->toStdString()] = idArray(blocked);
    for (const auto& [from, greeting, ago] : {std::tuple{hana, "Hi Ada, it's Hana from the party!", 2 * 3'600'000LL},
                                              std::tuple{ivo, "Please add me back", 3'600'000LL}}) {
        state_["requests"].push_back({{"id", nextId("fr").toStdString()},
                                      {"from_user_id", from.toStdString()},
                                      {"to_user_id", ada->toStdString()},
                                      {"greeting", greeting},
                                      {"status", "pending"},
                                      {"created_at", isoTime(now - ago)}});
    }
    // The account that reviews connector projects, as the client knows it, so "Add contact" for
    // it shows a profile.
    const QString made = createUser(QString(), QString(), QStringLiteral("Connector Review"));
    Json account = user(made);
    state_["users"].erase(made.toStdString());
    account["id"] = kConnectorReviewUserId;
    account["username"] = kConnectorReviewUserId;
    state_["users"][kConnectorReviewUserId] = account;
    state_["friends_demo"] = true;
    changed();
}

} // namespace testsupport
