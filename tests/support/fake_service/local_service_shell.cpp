// The desktop shell's part of the local chat service: a demo account whose id has the
// service's user-id form, with a direct conversation that holds unread messages and a pending
// friend request, so links of the form "halvorn://u/<id>?chat=1" open in the running client;
// and the QR resolver that share links go through (users, and agent images by any code).
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

namespace testsupport {

using namespace localservice;

void LocalChatService::installShellRoutes()
{
    on("POST", "/qr/resolve", [this](const Caller&, const RecordedRequest& r) {
        const Json body = r.json();
        const std::string content = body.is_object() ? body.value("content", std::string()) : std::string();
        const QString text = QString::fromStdString(content);
        if (failNextQrResolve_) {
            failNextQrResolve_ = false;
            return FakeResponse::error(50001, "resolve failed");
        }
        // The web profile address of a user shows the profile; a user link offers to add them.
        const QString webProfile = QStringLiteral("https://halvorn.app/u/");
        const qsizetype at = text.indexOf(QStringLiteral("/u/"));
        if (at >= 0) {
            const QString id = text.mid(at + 3).section(QLatin1Char('?'), 0, 0);
            const char* action = text.startsWith(webProfile) ? "open_user_profile" : "open_add_contact";
            if (userExists(id))
                return FakeResponse::ok({{"type", "action"}, {"action", action}, {"payload", {{"user_id", id.toStdString()}}}});
        }
        // The content of a sign-in code the welcome page shows.
        const QString signIn = QStringLiteral("halvorn://qr-login?id=");
        if (text.startsWith(signIn) && text.size() > signIn.size())
            return FakeResponse::ok({{"type", "action"},
                                     {"action", "confirm_desktop_login"},
                                     {"payload", {{"qr_id", text.mid(signIn.size()).toStdString()}, {"platform", "desktop"}}}});
        // A shared agent image: the demo's image, whatever the code.
        const qsizetype share = text.indexOf(QStringLiteral("/halvorn/share?code="));
        if (share >= 0) {
            const QString code = text.mid(share + 20).section(QLatin1Char('&'), 0, 0);
            if (!code.isEmpty())
                return FakeResponse::ok({{"type", "action"},
                                         {"action", "open_agent_image_create"},
                                         {"payload",
                                          {{"code", code.toStdString()},
                                           {"image_name", "Trip Planner"},
                                           {"summary", "Plans trips with you, day by day."},
                                           {"description", "## What it does\n\n- Suggests routes and stays\n- Keeps a packing list"},
                                           {"image_id", "img_demo"},
                                           {"image_type", "agent"}}}});
        }
        return FakeResponse::ok({{"type", "raw"}, {"raw", content}});
    });
}

void LocalChatService::seedShellDemo()
{
    if (userExists(kShellDemoUserId)) return;
    QString ada;
    QString ben;
    for (const auto& [id, u] : state_["users"].items()) {
        if (qtext(u, "phone") == kDemoPhoneA) ada = QString::fromStdString(id);
        if (qtext(u, "phone") == kDemoPhoneB) ben = QString::fromStdString(id);
    }
    if (ada.isEmpty()) return;
    // Made like any account, then moved to the id of the service's own form.
    const QString made = createUser(QString(), QStringLiteral("cleo@demo.invalid"), QStringLiteral("Cleo Demo"));
    Json account = user(made);
    state_["users"].erase(made.toStdString());
    account["id"] = kShellDemoUserId.toStdString();
    account["username"] = kShellDemoUserId.toStdString();
    account["bio"] = "Sends links you can open with a second start.";
    state_["users"][kShellDemoUserId.toStdString()] = account;
    befriend(ada, kShellDemoUserId);
    const QString direct = createConversation("direct", kShellDemoUserId, {ada}, QString());

    // Older than the other demo conversations, so those stay on top.
    int64_t at = Clock::current().nowMs() - 30 * 60'000;
    Json& log = state_["messages"][direct.toStdString()];
    if (log.is_null()) log = Json::array();
    for (const char* text : {"Hi Ada, two unread messages for the shell demo.", "Start a second client with halvorn://u/" 
                             "usr_01HALVRNDEMQ0CLE0000000000?chat=1 to open this conversation."}) {
        const std::string messageId = nextId("m").toStdString();
        log.push_back(demoMessageFrame({.messageId = messageId,
                                        .chatId = direct.toStdString(),
                                        .chatType = "direct",
                                        .sender = demoSender(kShellDemoUserId.toStdString(), "user", "Cleo Demo"),
                                        .toId = direct.toStdString(),
                                        .fragments = demoTextFragments(text),
                                        .emittedAt = at += 60'000,
                                        .seq = nextSeq(log)}));
    }
    conversation(direct)->operator[]("updated_ms") = at;
    if (!ben.isEmpty()) {
        state_["requests"].push_back({{"id", nextId("fr").toStdString()},
                                      {"from_user_id", kShellDemoUserId.toStdString()},
                                      {"to_user_id", ben.toStdString()},
                                      {"greeting", "Hello Ben"},
                                      {"status", "pending"},
                                      {"created_at", isoTime(Clock::current().nowMs())}});
    }
    changed();
}

} // namespace testsupport
