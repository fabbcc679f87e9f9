/*
 * Keeps an in-memory directory of device keys behind four routes it scripts on the fake chat
 * service. A request is first resolved to an account and device by caller(); publishing creates or
 * updates that device's entry, refilling adds one-time prekeys, and fetching a user's bundles uses
 * them up. The test-side methods work on the same device list, and snapshot() and restore() carry
 * it over to another directory. The route handlers capture this object, so it must outlive the
 * requests they answer.
 */
#include "tests/support/fake_service/fake_key_routes.h"

#include <QStringList>

namespace testsupport {

namespace {

FakeResponse unauthorized() { return FakeResponse::body(envelope(401, "unauthorized", nullptr), 401); }

} // namespace

FakeKeyDirectory::FakeKeyDirectory(FakeChatService& fake)
{
    fake.rest("PUT", "/devices/me/keys").handle([this](const RecordedRequest& r) {
        // Refused attempts count too, but they return before publish() and so leave the stored
        // keys as they were.
        ++publishCalls_;
        if (publishRefusal_) return *publishRefusal_;
        FakeResponse answer = publish(r);
        // The keys are stored before the delay begins, so another request can already see them
        // while the publisher still waits for its reply.
        return publishDelayMs_ > 0 ? std::move(answer).after(publishDelayMs_) : answer;
    });
    fake.rest("GET", "/devices/me/keys/onetime/count").handle([this](const RecordedRequest& r) { return count(r); });
    fake.rest("POST", "/devices/me/keys/onetime").handle([this](const RecordedRequest& r) { return refill(r); });
    fake.rest("GET", "/users/*/keys/bundle").handle([this](const RecordedRequest& r) { return bundles(r); });
}

void FakeKeyDirectory::addAccount(const QByteArray& accessToken, const QString& userId) { accounts_[accessToken] = userId; }

const FakeKeyDirectory::Device* FakeKeyDirectory::device(const QString& userId, const QString& deviceId) const
{
    // The pointer leads into devices_, so use it before the list changes; removeDevice() and
    // restore() can leave it dangling.
    for (const Device& d : devices_)
        if (d.userId == userId && d.deviceId == deviceId) return &d;
    return nullptr;
}

int FakeKeyDirectory::oneTimeCount(const QString& userId, const QString& deviceId) const
{
    const Device* d = device(userId, deviceId);
    // An unknown device also gives 0, so callers that must tell it from one whose prekeys have run
    // out need device().
    return d ? static_cast<int>(d->oneTimePrekeys.size()) : 0;
}

void FakeKeyDirectory::removeDevice(const QString& userId, const QString& deviceId)
{
    std::erase_if(devices_, [&](const Device& d) { return d.userId == userId && d.deviceId == deviceId; });
}

Json FakeKeyDirectory::bundleJson(const Device& device, const Json& oneTimePrekey)
{
    // The caller passes null as oneTimePrekey when none is left; the field is still present in the
    // reply.
    return Json{{"device_id", device.deviceId.toStdString()},
                {"identity_key", device.identityKey},
                {"signed_prekey", device.signedPrekey},
                {"onetime_prekey", oneTimePrekey}};
}

std::optional<FakeKeyDirectory::Caller> FakeKeyDirectory::caller(const RecordedRequest& r) const
{
    const QByteArray auth = r.headers.value("Authorization");
    if (!auth.startsWith("Bearer ")) return std::nullopt;
    // Once an authorizer is set it decides alone: a token it turns down is not looked up among the
    // accounts from addAccount(). mid(7) skips "Bearer ", seven characters with its space.
    if (authorizer_) {
        const std::optional<QString> userId = authorizer_(auth.mid(7));
        if (!userId) return std::nullopt;
        return Caller{*userId, QString::fromUtf8(r.headers.value("X-Device-Id"))};
    }
    const auto account = accounts_.find(auth.mid(7));
    if (account == accounts_.end()) return std::nullopt;
    return Caller{account->second, QString::fromUtf8(r.headers.value("X-Device-Id"))};
}

Json FakeKeyDirectory::snapshot() const
{
    // Devices and their prekeys are written in stored order, so a restored directory hands out
    // prekeys in the same sequence. Accounts, call counts and scripted refusals are not part of
    // it.
    Json out = Json::array();
    for (const Device& d : devices_) {
        Json prekeys = Json::array();
        for (const Json& opk : d.oneTimePrekeys) prekeys.push_back(opk);
        out.push_back({{"user_id", d.userId.toStdString()},
                       {"device_id", d.deviceId.toStdString()},
                       {"identity_key", d.identityKey},
                       {"signed_prekey", d.signedPrekey},
                       {"onetime_prekeys", prekeys}});
    }
    return out;
}

void FakeKeyDirectory::restore(const Json& snapshot)
{
    // Cleared before the type check, so a null or otherwise non-array snapshot results in an empty
    // directory, not the previous one. Entries that are not objects are skipped, and absent fields
    // become empty strings, objects or lists.
    devices_.clear();
    if (!snapshot.is_array()) return;
    for (const Json& d : snapshot) {
        if (!d.is_object()) continue;
        Device device{QString::fromStdString(d.value("user_id", std::string())),
                      QString::fromStdString(d.value("device_id", std::string())), d.value("identity_key", Json::object()),
                      d.value("signed_prekey", Json::object()), {}};
        for (const Json& opk : d.value("onetime_prekeys", Json::array())) device.oneTimePrekeys.push_back(opk);
        devices_.push_back(std::move(device));
    }
}

FakeKeyDirectory::Device& FakeKeyDirectory::deviceFor(const Caller& c)
{
    for (Device& d : devices_)
        if (d.userId == c.userId && d.deviceId == c.deviceId) return d;
    // A new entry starts with empty key objects, so a caller must fill them in, as publish() does,
    // or check first that the device exists, as refill() does.
    devices_.push_back(Device{c.userId, c.deviceId, Json::object(), Json::object(), {}});
    return devices_.back();
}

FakeResponse FakeKeyDirectory::publish(const RecordedRequest& r)
{
    const std::optional<Caller> c = caller(r);
    if (!c) return unauthorized();
    const Json body = r.json();
    // Checked before deviceFor(), so a rejected body does not leave an empty device behind.
    if (!body.is_object() || !body.contains("identity_key") || !body.contains("signed_prekey"))
        return FakeResponse::error(40001, "identity_key and signed_prekey required");
    Device& d = deviceFor(*c);
    d.identityKey = body["identity_key"];
    d.signedPrekey = body["signed_prekey"];
    // The identity and signed keys are replaced, but one-time prekeys are appended without a check
    // for duplicates: publishing 10 while 5 remain answers 15.
    for (const Json& opk : body.value("onetime_prekeys", Json::array())) d.oneTimePrekeys.push_back(opk);
    return FakeResponse::ok({{"onetime_prekey_count", d.oneTimePrekeys.size()}});
}

FakeResponse FakeKeyDirectory::count(const RecordedRequest& r)
{
    const std::optional<Caller> c = caller(r);
    if (!c) return unauthorized();
    // A device that has never published gets a count of 0 here, whereas refill() answers it with
    // an error.
    return FakeResponse::ok({{"count", oneTimeCount(c->userId, c->deviceId)}});
}

FakeResponse FakeKeyDirectory::refill(const RecordedRequest& r)
{
    const std::optional<Caller> c = caller(r);
    if (!c) return unauthorized();
    // deviceFor() would create the missing device, and bundles() would then list it without
    // identity or signed keys.
    if (!device(c->userId, c->deviceId)) return FakeResponse::error(40401, "device has no published keys");
    Device& d = deviceFor(*c);
    for (const Json& opk : r.json().value("onetime_prekeys", Json::array())) d.oneTimePrekeys.push_back(opk);
    return FakeResponse::ok({{"onetime_prekey_count", d.oneTimePrekeys.size()}});
}

FakeResponse FakeKeyDirectory::bundles(const RecordedRequest& r)
{
    if (!caller(r)) return unauthorized();
    const QStringList segments = r.decodedPath().split('/'); // "", "v1", "users", id, "keys", "bundle"
    // value() gives an empty string if the segment is absent. A user without devices gets an empty
    // list and a success reply, not an error.
    const QString userId = segments.value(3);
    Json list = Json::array();
    for (Device& d : devices_) {
        // Skipped before the prekey is taken, so a device that listed_ hides loses none.
        if (d.userId != userId || (listed_ && !listed_(d))) continue;
        Json opk = nullptr;
        if (!d.oneTimePrekeys.empty()) {
            // Each fetch uses up one prekey per listed device, oldest first. A device with two
            // hands them to the first two fetches; the third gets null, and the device is still
            // listed with its signed prekey.
            opk = d.oneTimePrekeys.front();
            d.oneTimePrekeys.pop_front();
        }
        list.push_back(bundleJson(d, opk));
    }
    return FakeResponse::ok({{"devices", list}});
}

} // namespace testsupport
