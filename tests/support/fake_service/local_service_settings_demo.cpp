// What the settings pages show of the local chat service's demo: a second device of Ada's (her
// phone, with an identity key fingerprint, last seen an hour ago) that she can remove, and the
// deletion of the signed-in account.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"

#include <set>

namespace testsupport {

using namespace localservice;

namespace {

constexpr const char* kAdaPhoneDevice = "dev_demo_ada_phone";
constexpr int64_t kHourMs = 3'600'000;

} // namespace

void LocalChatService::seedSettingsDemo()
{
    if (!options_.demo || state_.contains("settings_demo")) return;
    const std::optional<QString> ada = userIdByPhone(kDemoPhoneA);
    if (!ada) return;
    const int64_t now = Clock::current().nowMs();
    state_["devices"][ada->toStdString()][kAdaPhoneDevice] = {
        {"device_id", kAdaPhoneDevice},
        {"platform", "android"},
        {"app_version", "2.3.0+230"},
        {"registered_at", isoTime(now - 30 * 24 * kHourMs)},
        {"last_seen_at", isoTime(now - kHourMs)},
        {"e2ee", {{"ik_fingerprint", "5f3a 91c2 0be4 7d18"}}},
    };
    state_["settings_demo"] = true;
    changed();
}

FakeResponse LocalChatService::deleteAccount(const QString& userId)
{
    const std::string id = userId.toStdString();
    const Json devices = state_["devices"].value(id, Json::object());
    for (const auto& [deviceId, d] : devices.items()) {
        if (Link* link = liveLink(userId, QString::fromStdString(deviceId))) link->ws->close(4001, QStringLiteral("account deleted"));
    }
    state_["users"].erase(id);
    state_["devices"].erase(id);
    // Both halves of every session of the account: its access and its refresh tokens.
    std::set<std::string> access;
    for (const auto& [token, session] : state_["sessions"].items())
        if (session.is_object() && qtext(session, "user_id") == userId) access.insert(token);
    for (const std::string& token : access) state_["sessions"].erase(token);
    Json& refresh = state_["refresh"];
    for (auto it = refresh.begin(); it != refresh.end();)
        it = it->is_string() && access.count(it->get<std::string>()) ? refresh.erase(it) : std::next(it);
    Json& friends = state_["friends"];
    friends.erase(id);
    for (auto& [owner, list] : friends.items()) {
        QStringList ids = idsOf(list);
        if (ids.removeAll(userId) > 0) list = idArray(ids);
    }
    changed();
    return FakeResponse::ok();
}

} // namespace testsupport
