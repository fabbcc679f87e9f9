#include "tests/support/phone_sign_in.h"

namespace testsupport {

namespace {

// Real key events to the window (Qt drops synthetic ones).
void keyTo(const XServer& x, const QString& w, const QString& name) { x.xdotool({"windowactivate", "--sync", w, "key", name}); }

void typeTo(const XServer& x, const QString& w, const QString& text)
{
    x.xdotool({"windowactivate", "--sync", w, "type", "--delay", "30", text});
}

} // namespace

std::optional<QString> typePhoneSignIn(const XServer& x, const QString& login, const PhoneSignInWaits& waits,
                                       const PhoneSignInPacing& pacing, const QString& nationalNumber)
{
    waits.pause(pacing.pickerSettleMs);
    keyTo(x, login, "Return"); // the phone row has the focus
    waits.pause(pacing.pageSettleMs);
    typeTo(x, login, nationalNumber);
    keyTo(x, login, "Return");
    const std::optional<QString> code = waits.code();
    if (!code) return code;
    waits.pause(pacing.pageSettleMs);
    typeTo(x, login, *code);
    return code;
}

} // namespace testsupport
