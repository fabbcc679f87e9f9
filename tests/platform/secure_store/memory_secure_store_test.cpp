/*
 * Checks the in-memory store's basic operations and its failure hook, which can refuse an
 * operation by returning a reason. Both tests compare what read reports with what entries() holds,
 * so a refused call can be shown to leave the data alone.
 */
#include "platform/secure_store/memory_secure_store.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

TEST(MemorySecureStore, WriteReadOverwriteRemove)
{
    MemorySecureStore store;
    EXPECT_EQ(runTask(store.read("k")), std::nullopt);
    runTask(store.write("k", "one"));
    runTask(store.write("k", "two"));
    EXPECT_EQ(runTask(store.read("k")), QString("two"));
    runTask(store.write("empty", ""));
    EXPECT_EQ(runTask(store.read("empty")), QString(""));
    runTask(store.remove("k"));
    runTask(store.remove("never-written"));
    EXPECT_EQ(runTask(store.read("k")), std::nullopt);
    // Only "empty" is left: "k" was removed, and removing "never-written" added nothing.
    EXPECT_EQ(store.entries().size(), 1);
}

TEST(MemorySecureStore, InjectedFailuresRaiseAndChangeNothing)
{
    MemorySecureStore store({{"k", "kept"}});
    std::vector<std::pair<SecureStoreOp, QString>> asked;
    store.setFailureHook([&](SecureStoreOp op, const QString& key) -> std::optional<QString> {
        // Recorded before the decision, so refused operations are counted as well.
        asked.emplace_back(op, key);
        if (key == "k") return QString("backend locked");
        return std::nullopt;
    });

    EXPECT_THROW(runTask(store.write("k", "secret-value")), SecureStoreError);
    EXPECT_THROW(runTask(store.remove("k")), SecureStoreError);
    try {
        runTask(store.read("k"));
        FAIL() << "read should fail";
    } catch (const SecureStoreError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("read"), std::string::npos) << what;
        EXPECT_NE(what.find("backend locked"), std::string::npos) << what;
    }
    // Looks at entries() directly because read("k") is still refused by the hook.
    EXPECT_EQ(store.entries().value("k"), "kept");

    runTask(store.write("other", "v"));
    EXPECT_EQ(runTask(store.read("other")), QString("v"));
    // Three refused calls on "k" (write, remove, read) plus the write and read of "other" make
    // five.
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[0], std::make_pair(SecureStoreOp::write, QString("k")));
    EXPECT_EQ(asked[1].first, SecureStoreOp::remove);

    store.setFailureHook(nullptr);
    EXPECT_EQ(runTask(store.read("k")), QString("kept"));
}
