#pragma once
// The phone road of the sign-in pages typed into the program's real login window with xdotool:
// the picker's phone row, the national number, then the code the service sent. Window tests and
// benchmarks differ only in how they wait, so the waits are theirs.

#include "tests/support/x_server_fixture.h"

#include <QString>

#include <functional>
#include <optional>

namespace testsupport {

struct PhoneSignInPacing {
    // Before the first key: the picker focuses its first row after its first frame.
    int pickerSettleMs = 500;
    // After a page turns: the next page takes the keyboard after its first frame.
    int pageSettleMs = 800;
};

struct PhoneSignInWaits {
    // Lets the given time pass while the caller's events and the program's output keep flowing.
    std::function<void(int ms)> pause;
    // The code the service sent for this sign-in, once it is there; none when none came.
    std::function<std::optional<QString>()> code;
};

// From the picker, the phone row, the number (without the +1 dial code the picker starts with;
// by default the demo account A's) and the code typed into the login window. Answers the code
// typed, or none when no code came (nothing more is typed then).
std::optional<QString> typePhoneSignIn(const XServer& x, const QString& login, const PhoneSignInWaits& waits,
                                       const PhoneSignInPacing& pacing = {},
                                       const QString& nationalNumber = QStringLiteral("5550100001"));

} // namespace testsupport
