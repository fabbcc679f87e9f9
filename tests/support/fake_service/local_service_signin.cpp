// The local service's sign-in extras: the regions it sends codes to, the QR sign-in sessions a
// signed-in phone scans and confirms (and a developer route that confirms the newest one as
// the first demo account), and adding an e-mail address to an account.
#include "tests/support/fake_service/local_service.h"

#include "platform/async/completer.h"
#include "platform/ids/ids.h"
#include "tests/support/fake_service/local_service_parts.h"

#include <QRegularExpression>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace testsupport {

using namespace localservice;

namespace {

// The long poll answers at a change or after this long with the status as it stands.
constexpr int64_t kQrPollHoldMs = 25'000;
// Lifetime of an e-mail binding code. The send route adds it to the current time, and the bind
// route refuses the code from that very millisecond on.
constexpr int64_t kEmailBindCodeTtlMs = 5 * 60'000;

// One region a code can be sent to. The dial string keeps its plus sign, so it can be compared
// directly with the start of a phone number.
struct SignInRegion {
    const char* code;
    const char* dial;
    const char* en;
    const char* zh;
};

// The region list and the phone check both read this one table, so a region added here is offered
// and accepted together. Two rows share +1, which does no harm because the phone check only asks
// whether some row matches, not which.
const std::vector<SignInRegion>& signInRegions()
{
    static const std::vector<SignInRegion> regions{
        {"CN", "+86", "Mainland China", "中国大陆"},     {"HK", "+852", "Hong Kong, China", "中国香港"},
        {"MO", "+853", "Macao, China", "中国澳门"},      {"TW", "+886", "Taiwan, China", "中国台湾"},
        {"SG", "+65", "Singapore", "新加坡"},            {"JP", "+81", "Japan", "日本"},
        {"KR", "+82", "South Korea", "韩国"},            {"US", "+1", "United States", "美国"},
        {"CA", "+1", "Canada", "加拿大"},                {"GB", "+44", "United Kingdom", "英国"},
        {"DE", "+49", "Germany", "德国"},                {"FR", "+33", "France", "法国"},
        {"AU", "+61", "Australia", "澳大利亚"}};
    return regions;
}

// One QR sign-in attempt. The status goes from pending to scanned to confirmed to consumed; a
// scanned session can also end as rejected, and a pending or scanned one as expired. Changes go
// through settleQr, so that held polls wake up.
struct QrSessionEntry {
    std::string id;
    std::string pollToken;
    std::string content;
    int64_t expiresAtMs = 0;
    std::string status = "pending";
    // Empty until the first scan. Only this account may then confirm or reject, and redeeming
    // signs in as it.
    QString scannerId;
    // One completer for each poll held since the last status change.
    std::vector<Completer<void>> waiters;
};

// The sessions by id, shared by the route handlers through one shared pointer. It lives in memory,
// apart from state_.
struct QrBook {
    std::map<std::string, std::shared_ptr<QrSessionEntry>> sessions;
    std::shared_ptr<QrSessionEntry> newest;

    // The phone sends the whole scanned text rather than an id, so the lookup compares contents
    // one by one. Null means no session has that text.
    std::shared_ptr<QrSessionEntry> byContent(const std::string& content) const
    {
        for (const auto& [id, s] : sessions)
            if (s->content == content) return s;
        return nullptr;
    }
};

// Sets the status before waking anyone, so a resumed poll reads the new value. The waiters are
// moved out first: a poll that registers while the loop runs lands in the emptied list and cannot
// disturb the iteration.
void settleQr(QrSessionEntry& s, const std::string& status)
{
    s.status = status;
    auto waiters = std::move(s.waiters);
    s.waiters.clear();
    for (Completer<void>& w : waiters) w.complete();
}

// Expired once past its lifetime, unless it already reached a final status.
void ageQr(QrSessionEntry& s)
{
    // No timer marks a session as expired, so handlers call this before they look at the status. A
    // confirmed session is left alone and can still be redeemed after its lifetime.
    if ((s.status == "pending" || s.status == "scanned") && Clock::current().nowMs() >= s.expiresAtMs) settleQr(s, "expired");
}

// The leading slash yields an empty part 0, so in "/a/b" index 2 is "b". Decoding comes after the
// split, which keeps an encoded slash inside its segment. An index past the end gives an empty
// string.
QString segmentAt(const RecordedRequest& r, int index)
{
    const QList<QByteArray> parts = r.path.split('/');
    return index < parts.size() ? QString::fromUtf8(QByteArray::fromPercentEncoding(parts[index])) : QString();
}

} // namespace

bool localservice::validServiceEmail(const QString& email)
{
    static const QRegularExpression rule(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]{2,}$"));
    return rule.match(email).hasMatch();
}

// An empty optional means the target is accepted; otherwise the caller gets the error to send
// back. Any key other than "email" is treated as a phone number.
std::optional<FakeResponse> localservice::refuseSignInTarget(const QString& who, const char* key)
{
    if (std::string(key) == "email") {
        if (!validServiceEmail(who)) return FakeResponse::error(10020, "invalid email");
        return std::nullopt;
    }
    // A plus sign and 7 to 15 digits, the first not zero. Form is checked before region, so
    // "+39061234567" is well formed and fails only below, as no row has a matching prefix.
    static const QRegularExpression e164(QStringLiteral("^\\+[1-9]\\d{6,14}$"));
    if (!e164.match(who).hasMatch()) return FakeResponse::error(10010, "invalid phone number");
    for (const SignInRegion& region : signInRegions())
        if (who.startsWith(QString::fromLatin1(region.dial))) return std::nullopt;
    return FakeResponse::error(10014, "region not supported");
}

void LocalChatService::installSignInRoutes()
{
    onPublic("GET", "/auth/sms/countries", [](const RecordedRequest&) {
        Json countries = Json::array();
        for (const SignInRegion& region : signInRegions())
            countries.push_back({{"code", region.code}, {"dial", region.dial}, {"names", {{"en", region.en}, {"zh", region.zh}}}});
        return FakeResponse::ok({{"countries", countries}});
    });

    // The handlers capture this pointer by value, so the book outlives this method and lasts as
    // long as they do.
    auto book = std::make_shared<QrBook>();
    onPublic("POST", "/auth/qr/sessions", [book, this](const RecordedRequest& r) {
        const int64_t lifetimeMs = options_.qrLifetimeMs;
        const Json body = bodyObject(r);
        // Called for its check alone; the platform is not stored in the session.
        requireText(body, "platform");
        auto s = std::make_shared<QrSessionEntry>();
        s->id = "qr" + secureRandomBytes(8).toHex().toStdString();
        // The poll token is returned only to the creator and is not part of the QR content, so
        // knowing the scanned id is not enough to poll or redeem.
        s->pollToken = "qp" + secureRandomBytes(18).toHex().toStdString();
        s->content = "halvorn://qr-login?id=" + s->id;
        s->expiresAtMs = Clock::current().nowMs() + lifetimeMs;
        book->sessions[s->id] = s;
        book->newest = s;
        return FakeResponse::ok({{"qr_id", s->id}, {"poll_token", s->pollToken}, {"qr_content", s->content},
                                 {"expires_in_seconds", lifetimeMs / 1000}});
    });

    // The status long poll: held until the status changes or for about 25 s.
    fake_.rest("GET", "/auth/qr/sessions/*").handleAsync([book, this](RecordedRequest r) -> Task<FakeResponse> {
        const auto it = book->sessions.find(segmentAt(r, 5).toStdString());
        if (it == book->sessions.end()) co_return notFound("qr session");
        // A copy of the shared pointer keeps the entry alive while the coroutine is suspended
        // below.
        std::shared_ptr<QrSessionEntry> s = it->second;
        if (r.headers.value("X-QR-Poll-Token").toStdString() != s->pollToken) co_return forbidden();
        ageQr(*s);
        // Only a pending or scanned session is worth holding. From confirmed on, the poll answers
        // at once so the client can go on to redeem.
        if (r.queryValue("wait") == u"1" && (s->status == "pending" || s->status == "scanned")) {
            const std::string before = s->status;
            Completer<void> changed;
            // The waiter list and the timer hold copies of the same completer, so whichever comes
            // first, a status change or the time limit, resumes this poll.
            s->waiters.push_back(changed);
            const int64_t untilExpiry = std::max<int64_t>(0, s->expiresAtMs - Clock::current().nowMs());
            // The extra millisecond puts the wake-up past the expiry. With 10,000 ms left the
            // timer runs 10,001 ms and the ageing below reports expired; with 60,000 ms left it
            // stops at 25,000 and the status is unchanged.
            TimerHandle hold = Clock::current().schedule(std::min(kQrPollHoldMs, untilExpiry + 1), [changed]() mutable {
                changed.complete();
            });
            co_await changed.future();
            ageQr(*s);
        }
        Json data = {{"status", s->status},
                     {"expires_in_seconds", std::max<int64_t>(0, (s->expiresAtMs - Clock::current().nowMs()) / 1000)}};
        // The scanning account may have been deleted since the scan, so it is looked up again
        // before its profile is read.
        if (!s->scannerId.isEmpty() && userExists(s->scannerId)) {
            const Json scanner = publicUser(s->scannerId);
            data["user"] = {{"nickname", scanner["nickname"]}, {"avatar_url", scanner["avatar_url"]}};
        }
        co_return FakeResponse::ok(data);
    });

    onPublic("POST", "/auth/qr/sessions/*/redeem", [book, this](const RecordedRequest& r) {
        const auto it = book->sessions.find(segmentAt(r, 5).toStdString());
        if (it == book->sessions.end()) return FakeResponse::error(27002, "qr session not found");
        QrSessionEntry& s = *it->second;
        if (r.headers.value("X-QR-Poll-Token").toStdString() != s.pollToken) return forbidden();
        ageQr(s);
        if (s.status == "consumed") return FakeResponse::error(27003, "qr code already used");
        if (s.status == "expired") return FakeResponse::error(27001, "qr code expired");
        // Pending, scanned and rejected sessions all end here.
        if (s.status != "confirmed" || s.scannerId.isEmpty()) return FakeResponse::error(27004, "qr code not confirmed");
        // Consumed is set before the session is issued, so a second redeem gets 27003.
        settleQr(s, "consumed");
        return FakeResponse::ok(issueSession(s.scannerId));
    });

    // The phone's side: a signed-in account scans the content, then confirms or rejects.
    auto phoneStep = [book](const std::string& content, const QString& userId, const std::string& step) -> FakeResponse {
        std::shared_ptr<QrSessionEntry> s = book->byContent(content);
        if (!s) return FakeResponse::error(27002, "qr code not known");
        ageQr(*s);
        if (s->status == "expired") return FakeResponse::error(27001, "qr code expired");
        if (s->status == "confirmed" || s->status == "consumed" || s->status == "rejected")
            return FakeResponse::error(27003, "qr code already used");
        // Confirm and reject need an earlier scan by the same account: on a pending session the
        // scanner is still empty and does not match.
        if (step != "scan" && s->scannerId != userId) return FakeResponse::error(27005, "scanned by another account");
        if (step == "scan") {
            // The same account may scan again; that only repeats the scanned status and wakes the
            // polls.
            if (!s->scannerId.isEmpty() && s->scannerId != userId) return FakeResponse::error(27005, "scanned by another account");
            s->scannerId = userId;
            settleQr(*s, "scanned");
        } else {
            settleQr(*s, step == "confirm" ? "confirmed" : "rejected");
        }
        return FakeResponse::ok({{"status", s->status}});
    };
    for (const char* step : {"scan", "confirm", "reject"}) {
        // The step pointer can be captured by value because it points to a string literal, which
        // outlives the loop.
        on("POST", QStringLiteral("/auth/qr/") + QString::fromLatin1(step), [phoneStep, step](const Caller& c, const RecordedRequest& r) {
            return phoneStep(requireText(bodyObject(r), "qr_content"), c.userId, step);
        });
    }
    // For a developer without a phone: scans and confirms the newest code as the first demo account.
    onPublic("POST", "/dev/qr/confirm-newest", [book, phoneStep, this](const RecordedRequest&) {
        const std::optional<QString> demo = userIdByPhone(kDemoPhoneA);
        if (!book->newest) return notFound("qr session");
        if (!demo) return notFound("demo account");
        FakeResponse scanned = phoneStep(book->newest->content, *demo, "scan");
        // Looks at the status rather than the answer. An expired or used code returns the scan's
        // error here; one scanned by another account goes on and is refused by the confirm step
        // with 27005.
        if (book->newest->status != "scanned") return scanned;
        return phoneStep(book->newest->content, *demo, "confirm");
    });

    // Adding an e-mail address: a code to the address, printed like the sign-in codes.
    on("POST", "/users/me/email/send", [this](const Caller& c, const RecordedRequest& r) {
        // The bind route trims and lowercases in the same way, which its comparison with the
        // stored address relies on.
        const QString email = QString::fromStdString(requireText(bodyObject(r), "email")).trimmed().toLower();
        if (!qtext(user(c.userId), "email").isEmpty()) return FakeResponse::error(10025, "this account already has an email");
        if (!validServiceEmail(email)) return FakeResponse::error(10020, "invalid email");
        // Three random bytes reduced to six digits, with leading zeros kept: 0x0F4281 is
        // 1,000,065, which becomes "000065".
        const QString code = QStringLiteral("%1").arg(secureRandomBytes(3).toHex().toUInt(nullptr, 16) % 1'000'000, 6, 10, QLatin1Char('0'));
        // One entry per account, so sending again replaces the earlier code and its address.
        const std::string key = "bind:" + c.userId.toStdString();
        state_["pending_codes"][key] = {{"code", code.toStdString()}, {"email", email.toStdString()},
                                        {"expires_at", Clock::current().nowMs() + kEmailBindCodeTtlMs}};
        codes_[email] = code;
        if (options_.printCodes) {
            std::fprintf(stdout, "e-mail binding code for %s: %s\n", qPrintable(email), qPrintable(code));
            std::fflush(stdout);
        }
        if (options_.onCode) options_.onCode(email, code);
        return FakeResponse::ok();
    });
    on("POST", "/users/me/email/bind", [this](const Caller& c, const RecordedRequest& r) {
        const Json body = bodyObject(r);
        const QString email = QString::fromStdString(requireText(body, "email")).trimmed().toLower();
        const std::string code = requireText(body, "code");
        if (!qtext(user(c.userId), "email").isEmpty()) return FakeResponse::error(10025, "this account already has an email");
        Json& pending = state_["pending_codes"];
        const std::string key = "bind:" + c.userId.toStdString();
        const auto it = pending.find(key);
        if (it == pending.end() || qtext(*it, "email") != email) return FakeResponse::error(10012, "wrong code");
        if ((*it)["expires_at"].get<int64_t>() <= Clock::current().nowMs()) return FakeResponse::error(10013, "code expired");
        // A wrong code leaves the entry in place, so the user can try again until it expires.
        if ((*it)["code"].get<std::string>() != code) return FakeResponse::error(10012, "wrong code");
        // Checked at binding time, since another account may have taken the address after the code
        // was sent.
        for (const auto& [id, u] : state_["users"].items())
            if (qtext(u, "email") == email) return FakeResponse::error(10023, "email used by another account");
        // Erased only on success, which makes the code single-use.
        pending.erase(key);
        user(c.userId)["email"] = email.toStdString();
        return FakeResponse::ok({{"email", email.toStdString()}});
    });
}

} // namespace testsupport
