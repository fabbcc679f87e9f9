#pragma once
// Whether the real keyring answers, for the tests that run against it under
// scripts/with-keyring.sh and skip without one:
//
//   if (const auto why = testsupport::keyringUnavailable(*keyring)) GTEST_SKIP() << *why;

#include "platform/ids/ids.h"
#include "platform/secure_store/secure_store.h"
#include "tests/support/run_task.h"

#include <optional>
#include <string>

namespace testsupport {

// Why the store cannot be used; none once a write and its removal went through.
inline std::optional<std::string> keyringUnavailable(SecureStore& store)
{
    try {
        const QString probe = "test.probe." + newUuidV4();
        runTask(store.write(probe, "x"));
        runTask(store.remove(probe));
        return std::nullopt;
    } catch (const SecureStoreError& e) {
        return std::string("no Secret Service (run under scripts/with-keyring.sh): ") + e.what();
    }
}

} // namespace testsupport
