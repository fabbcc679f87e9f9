#pragma once
// Ada signed in against the local chat service with its demo moments, on virtual time, with a
// preference file, a database and a keyring entry of the run's own; Ben and the others act
// through the service's REST API with their own sessions.
//
//   class FeedTest : public MomentsFixture {};
//   TEST_F(FeedTest, ...) { signIn(); watchFeed(); ASSERT_TRUE(settle([&] { return feedIds().size() == 30; })); }

#include "app/core/providers/auth_provider.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class MomentsFixture : public ::testing::Test {
protected:
    MomentsFixture();
    ~MomentsFixture() override;

    // Signs Ada in through the code flow; the feed and the hidden authors follow her.
    void signIn(const QString& phone = testsupport::kDemoPhoneA);
    // Ends the session; the per-user notifiers are discarded.
    void signOut();
    // A new scope over the same files and service, as after a restart, signed in again from
    // the stored session; extra overrides replace parts of it.
    void restart(std::vector<ProviderOverride> extra = {});
    ProviderContainer& scope() { return *scope_; }
    QString userId();
    // The signed-in client's own session token, for calls made as the same user elsewhere.
    QString ownToken();

    // A session of another demo person: their id and token.
    std::pair<QString, QString> person(const QString& phone);
    // A REST call as another person; the envelope's "data".
    Json call(const QByteArray& method, const QString& path, const QString& token, const Json& body = nullptr);

    void watchFeed();
    AsyncValue<MomentList> feed() { return scope_->read(momentFeedProvider); }
    // The listed moments as a copy (none while there is no list): safe to loop over.
    MomentList feedList() { return feed().value().value_or(MomentList()); }
    std::shared_ptr<MomentFeedNotifier> feedNotifier() { return scope_->read(momentFeedProvider.notifier); }
    QStringList feedIds();
    const MomentItem* inFeed(const QString& momentId);
    // Runs the loop (and, when asked, virtual time in 16 ms steps) until done holds.
    bool settle(const std::function<bool()>& done, int64_t maxVirtualMs = 0);
    // Requests of a method and REST path seen by the service since the start.
    std::size_t requests(const QByteArray& method, const QString& path) const;
    // Debug lines printed since the start.
    const QStringList& printed() const { return printed_; }

    testsupport::TempDir home;
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake, {.demo = true}};
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<KeychainSecureStore> keyring;
    HttpClient http{{.baseUrl = fake.baseUrl()}};

private:
    void build(std::vector<ProviderOverride> extra = {});
    std::unique_ptr<ProviderContainer> scope_;
    std::vector<ProviderSubscription> keep_;
    QByteArray previousDataHome_;
    PrintHook previousHook_;
    QStringList printed_;
};
