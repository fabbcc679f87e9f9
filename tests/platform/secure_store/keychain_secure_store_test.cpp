// Runs against the real Secret Service: bash scripts/with-keyring.sh <this test executable>.
#include "platform/secure_store/keychain_secure_store.h"

#include "platform/ids/ids.h"
#include "platform/log/logger.h"
#include "tests/support/run_task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Why the Secret Service cannot be reached, or nullopt when it can.
std::optional<std::string> secretServiceMissing()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return "no D-Bus session (DBUS_SESSION_BUS_ADDRESS is not set); run under scripts/with-keyring.sh";
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // QDBusConnection::interface() returns null when the connection was never made, so this check
    // must come before the calls through bus below.
    if (!bus) return "the D-Bus session bus cannot be reached";
    const QString name = "org.freedesktop.secrets";
    // A service that is not running yet still counts as present if the bus can start it on demand,
    // so either condition is enough.
    if (!bus->isServiceRegistered(name) && !bus->activatableServiceNames().value().contains(name))
        return "no Secret Service on the session bus; run under scripts/with-keyring.sh";
    return std::nullopt;
}

// Gives each test a store, a capture of printed log lines and a list of keys to clean up. The
// members that test bodies use are protected because TEST_F derives a class from this one.
class KeychainSecureStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp before the hook is installed. The test body is then not
        // run, but TearDown still is, and it finds both previousHook_ and written_ empty.
        if (auto why = secretServiceMissing()) GTEST_SKIP() << *why;
        previousHook_ = setPrintHook([this](const std::string& line) { printed_.push_back(line); });
    }
    void TearDown() override
    {
        if (previousHook_) setPrintHook(previousHook_);
        // The list also holds keys a test has already removed or never wrote, so this relies on
        // remove accepting a missing entry.
        for (const QString& key : written_) runTask(store.remove(key));
    }

    // A key of this run only, so reruns against the same keyring start clean.
    QString key(const QString& name)
    {
        // The key is recorded before the caller can write to it, so an entry is cleaned up even
        // when its test fails halfway.
        written_.append("test." + name + "." + newUuidV4());
        return written_.back();
    }

    KeychainSecureStore store{"Halvorn.tests"};
    std::vector<std::string> printed_;

private:
    PrintHook previousHook_;
    QStringList written_;
};

} // namespace

TEST_F(KeychainSecureStoreTest, WriteReadOverwriteRemove)
{
    const QString k = key("token");
    EXPECT_EQ(runTask(store.read(k)), std::nullopt);
    runTask(store.write(k, "first"));
    EXPECT_EQ(runTask(store.read(k)), QString("first"));
    runTask(store.write(k, "second"));
    EXPECT_EQ(runTask(store.read(k)), QString("second"));
    runTask(store.remove(k));
    EXPECT_EQ(runTask(store.read(k)), std::nullopt);
    runTask(store.remove(k)); // removing a missing entry is not an error
}

TEST_F(KeychainSecureStoreTest, ValuesComeBackExactly)
{
    // The first value includes a four-byte UTF-8 sequence, which QString holds as a surrogate
    // pair; the second has line breaks, quotes and separators that a careless encoding would
    // alter.
    const std::vector<QString> values{
        QString::fromUtf8("\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x94\x91 gr\xC3\xBC\xC3\x9F"),
        "line one\nline two\t\"quoted\" \\ ;=",
        QString(4096, QChar(u'x')),
        "",
    };
    for (const QString& value : values) {
        // A new key for each value keeps a read from being satisfied by the previous round's
        // entry.
        const QString k = key("value");
        runTask(store.write(k, value));
        EXPECT_EQ(runTask(store.read(k)), value) << value.left(40).toStdString();
    }
    const QString unicodeKey = key(QString::fromUtf8("cl\xC3\xA9"));
    runTask(store.write(unicodeKey, "v"));
    EXPECT_EQ(runTask(store.read(unicodeKey)), QString("v"));
}

TEST_F(KeychainSecureStoreTest, StoresOfOneServiceShareEntriesOthersDoNot)
{
    const QString k = key("shared");
    // A second object with the same service name must see the first one's entries, and its remove
    // must take effect for both.
    KeychainSecureStore same{"Halvorn.tests"};
    KeychainSecureStore other{"Halvorn.tests.other"};
    runTask(store.write(k, "from the first"));
    EXPECT_EQ(runTask(same.read(k)), QString("from the first"));
    EXPECT_EQ(runTask(other.read(k)), std::nullopt);
    runTask(same.remove(k));
    EXPECT_EQ(runTask(store.read(k)), std::nullopt);
}

TEST_F(KeychainSecureStoreTest, OperationsQueuedWithoutWaitingKeepTheirOrder)
{
    const QString k = key("order");
    // All three tasks are created before any is waited for. A read that overtook the writes would
    // give nullopt or "1" instead of "2".
    auto w1 = store.write(k, "1");
    auto w2 = store.write(k, "2");
    auto r = store.read(k);
    runTask(std::move(w1));
    runTask(std::move(w2));
    EXPECT_EQ(runTask(std::move(r)), QString("2"));
}

TEST_F(KeychainSecureStoreTest, NothingIsLogged)
{
    const QString k = key("quiet");
    runTask(store.write(k, "s3cr3t-value"));
    runTask(store.read(k));
    // Any printed line fails the test, not just one containing the value.
    EXPECT_TRUE(printed_.empty());
}

// Uses plain TEST because the fixture would skip in exactly the environment this case needs.
TEST(KeychainSecureStoreWithoutBus, OperationsFailWithAnErrorInsteadOfHanging)
{
    // DISPLAY matters too, since libdbus can find or start a session bus through X11 when no
    // address is set.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs a process without a D-Bus session and without a display";
    KeychainSecureStore store;
    try {
        runTask(store.write("probe", "s3cr3t-value"));
        FAIL() << "write without a session bus should fail";
    } catch (const SecureStoreError& e) {
        const std::string what = e.what();
        // The message must name the operation and key but leave out the value being written.
        EXPECT_NE(what.find("write of \"probe\""), std::string::npos) << what;
        EXPECT_EQ(what.find("s3cr3t"), std::string::npos) << what;
    }
    // An unreachable keyring must throw, not return nullopt, which would look like an entry that
    // does not exist.
    EXPECT_THROW(runTask(store.read("probe")), SecureStoreError);
}
