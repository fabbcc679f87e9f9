#pragma once
// A small in-memory key directory behind the fake service's key routes: devices publish their
// keys with PUT /devices/me/keys, refill one-time prekeys, read their count, and anyone reads a
// user's bundles (one per device, each handing out and removing its oldest one-time prekey).
// The caller is known by its bearer token (addAccount) and its X-Device-Id header.
//
//   FakeKeyDirectory keys(fake);
//   keys.addAccount("tok-a", "u-a");
//   ... a client publishes as "u-a" ...
//   EXPECT_EQ(keys.oneTimeCount("u-a", deviceId), 25);

#include "platform/json/json.h"
#include "tests/support/fake_service/fake_chat_service.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <vector>

namespace testsupport {

class FakeKeyDirectory {
public:
    struct Device {
        QString userId;
        QString deviceId;
        Json identityKey;    // as published, "signing_public_key" included
        Json signedPrekey;   // as published, "signature" included
        std::deque<Json> oneTimePrekeys;
    };

    explicit FakeKeyDirectory(FakeChatService& fake);

    void addAccount(const QByteArray& accessToken, const QString& userId);
    // Resolves a bearer token to its user instead of the accounts added (nullopt: refused).
    void setAuthorizer(std::function<std::optional<QString>(const QByteArray&)> authorizer)
    {
        authorizer_ = std::move(authorizer);
    }
    // Leaves out of the bundle route the devices for which it answers false (none by default).
    void setListed(std::function<bool(const Device&)> listed) { listed_ = std::move(listed); }
    // The variants of PUT /devices/me/keys: stored, but answered only after ms on the clock
    // (0: at once); or refused with the response given, nothing stored (none: accepted).
    void setPublishDelay(int64_t ms) { publishDelayMs_ = ms; }
    void setPublishRefusal(std::optional<FakeResponse> refusal) { publishRefusal_ = std::move(refusal); }
    int publishCalls() const { return publishCalls_; }
    // Every published device as JSON, and back.
    Json snapshot() const;
    void restore(const Json& snapshot);
    // Every published device in publication order.
    const std::vector<Device>& devices() const { return devices_; }
    const Device* device(const QString& userId, const QString& deviceId) const;
    int oneTimeCount(const QString& userId, const QString& deviceId) const;
    void removeDevice(const QString& userId, const QString& deviceId);

    // The JSON of one bundle as the bundle route lists it, without taking a one-time prekey.
    static Json bundleJson(const Device& device, const Json& oneTimePrekey);

private:
    struct Caller {
        QString userId;
        QString deviceId;
    };
    std::optional<Caller> caller(const RecordedRequest& r) const;
    Device& deviceFor(const Caller& c);
    FakeResponse publish(const RecordedRequest& r);
    FakeResponse count(const RecordedRequest& r);
    FakeResponse refill(const RecordedRequest& r);
    FakeResponse bundles(const RecordedRequest& r);

    std::map<QByteArray, QString> accounts_;
    std::function<std::optional<QString>(const QByteArray&)> authorizer_;
    std::function<bool(const Device&)> listed_;
    std::vector<Device> devices_;
    int64_t publishDelayMs_ = 0;
    std::optional<FakeResponse> publishRefusal_;
    int publishCalls_ = 0;
};

} // namespace testsupport
