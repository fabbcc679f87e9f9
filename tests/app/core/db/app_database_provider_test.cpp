// The provider follows the signed-in user: none while signed out, that user's file when
// signed in, the previous database closed on every change.
#include "app/core/db/app_database_provider.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include "platform/state/state_notifier.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Points the data directory at a test's own folder for as long as it lives. The old value is read
// in the initialiser, before the body overwrites the variable.
struct DataHome {
    explicit DataHome(const QString& path) : previous(qgetenv("XDG_DATA_HOME")) { qputenv("XDG_DATA_HOME", path.toUtf8()); }
    ~DataHome() { qputenv("XDG_DATA_HOME", previous); }
    QByteArray previous;
};

} // namespace

TEST(AppDatabaseProviderTest, FollowsTheSignedInUserAndClosesThePreviousDatabase)
{
    testsupport::TempDir home;
    DataHome useHome(home.path());
    StateProvider<QString> signedIn{"signedIn", QString()};
    ProviderContainer scope({appDatabaseUserIdProvider.overrideWith([&](Ref& ref) { return ref.watch(signedIn); })});
    // The subscription keeps the provider alive and following the user between the reads below.
    auto sub = scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
    // A value alone is not enough: while the next database loads, the previous one may still be
    // readable.
    auto settled = [&] { return scope.read(appDatabaseProvider).hasValue() && !scope.read(appDatabaseProvider).isLoading(); };

    ASSERT_TRUE(testsupport::spinUntil(settled));
    EXPECT_EQ(scope.read(appDatabaseProvider).requireValue(), nullptr); // signed out: no file touched

    // The colon does not reach the file system: "u:1" becomes the folder u_1.
    scope.read(signedIn.notifier)->setState("u:1");
    ASSERT_TRUE(testsupport::spinUntil([&] { return settled() && scope.read(appDatabaseProvider).requireValue(); }));
    auto first = scope.read(appDatabaseProvider).requireValue();
    EXPECT_TRUE(first->isOpen());
    EXPECT_TRUE(first->path().endsWith("halvorn/u_1/messages.sqlite")) << first->path().toStdString();

    scope.read(signedIn.notifier)->setState("u2");
    // The test still holds first, so isClosed shows that the provider closes the old database
    // itself and does not wait for the last holder to let go.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return settled() && scope.read(appDatabaseProvider).requireValue() != first && first->isClosed(); }));
    auto second = scope.read(appDatabaseProvider).requireValue();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->path().endsWith("halvorn/u2/messages.sqlite"));

    // Signing out leads back to a null database, and the second user's file is closed as well.
    scope.read(signedIn.notifier)->setState(QString());
    ASSERT_TRUE(testsupport::spinUntil([&] { return settled() && !scope.read(appDatabaseProvider).requireValue(); }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return second->isClosed(); }));
}
