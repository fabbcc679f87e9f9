#pragma once
// A provider scope wired to the fake chat service: stores in memory and in a temporary file,
// the web-view cookie steps recorded, virtual time.

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "platform/async/completer.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/state/state.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

// Reads answer on a later turn of the event loop, as the system keyring does; writes and
// removals land at once. A read that holdRead picks waits until releaseHeldReads and answers
// what was stored when it was asked, as the keyring answers in the order it is asked.
class DeferredReadSecureStore final : public SecureStore {
public:
    Task<std::optional<QString>> read(QString key) override;
    Task<void> write(QString key, QString value) override { return inner.write(std::move(key), std::move(value)); }
    Task<void> remove(QString key) override { return inner.remove(std::move(key)); }
    std::size_t heldReads() const { return held_.size(); }
    void releaseHeldReads();
    MemorySecureStore inner;
    std::function<bool(const QString& key)> holdRead;

private:
    std::vector<Completer<void>> held_;
};

struct CookieStep {
    WebviewAuthCookie::Domain domain;
    QString token;
    bool operator==(const CookieStep&) const = default;
};

class SessionFixture : public ::testing::Test {
protected:
    SessionFixture();
    ~SessionFixture() override;

    // Builds the scope; tests may add overrides first.
    ProviderContainer& scope();
    std::vector<ProviderOverride> extraOverrides;

    std::shared_ptr<AuthNotifier> auth() { return scope().read(authProvider.notifier); }
    AuthState authState() { return scope().read(authProvider); }
    MemorySecureStore& secureEntries() { return secure->inner; }

    // Stores a session as a finished sign-in leaves it.
    void storeSession(const QString& access = "a1", const QString& refresh = "r1", const QString& userId = "u1");
    // Signs in through a scripted code verification.
    void signIn(const QString& userId = "u1");

    static Json userJson(const QString& id, const QString& nickname = "Ann");
    static Json signInResult(const QString& id = "u1", const QString& access = "a1", const QString& refresh = "r1");

    VirtualClock clock;
    ScopedClock useClock{clock};
    FakeChatService fake;
    TempDir dir;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<DeferredReadSecureStore> secure = std::make_shared<DeferredReadSecureStore>();
    std::shared_ptr<std::vector<CookieStep>> cookieSteps = std::make_shared<std::vector<CookieStep>>();

private:
    std::unique_ptr<ProviderContainer> scope_;
};

} // namespace testsupport
