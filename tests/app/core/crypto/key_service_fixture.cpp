/*
 * Puts one device of an account on the fake service and publishes its keys. The constructor ties
 * the device's token to its user, then builds the REST client that publish() sends through.
 */
#include "tests/app/core/crypto/key_service_fixture.h"

#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"

// Database, preferences and tokens are named after deviceId, so different devices can share dir,
// but two with the same id need separate ones.
ServiceDevice::ServiceDevice(testsupport::FakeChatService& fake, testsupport::FakeKeyDirectory& keys,
                             const QString& dir, const QString& userId, const QString& deviceId)
    : device(userId, deviceId, dir + "/" + deviceId + "-db"),
      tokens(QHash<QString, QString>{{"access_token", "tok-" + deviceId}, {"refresh_token", "r-" + deviceId}}),
      prefs(dir + "/" + deviceId + "-prefs.ini")
{
    prefs.setString("device_id", deviceId);
    keys.addAccount(("tok-" + deviceId).toUtf8(), userId);
    api = std::make_unique<ApiClient>(
        tokens, prefs, [](QString) -> Task<void> { co_return; }, [] {},
        testsupport::apiConfigFor(fake));
}

int64_t ServiceDevice::publish()
{
    PrekeyPublisher publisher(http(), device.storage, []() -> Task<void> { co_return; });
    return testsupport::runTask(publisher.publish());
}
