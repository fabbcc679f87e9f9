/*
 * Turns a virtual-key code into an X11 keycode, grabs it on the root window and reports its
 * presses. grab() goes from keysym to keycode to four grabs, and a socket notifier then drives
 * readEvents(), which filters out repeats before calling notifyPressed(). keycode_ doubles as the
 * sign that a grab exists: zero makes ungrabAll() do nothing and readEvents() discard key events.
 * A broken connection ends in disconnect(), after which grab() returns false.
 */
#include "runner/hotkey/x11_hotkey_backend.h"

#include "runner/hotkey/virtual_keys.h"
#include "runner/x11/xcb_root.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Alt and Ctrl, bits 1 and 2, become Mod1 (8) and Control (4), so modifiers 3 give mask 12. With
// the lock variants, grab() then asks for 12, 14, 28 and 30.
uint16_t maskFor(quint32 modifiers)
{
    uint16_t mask = 0;
    if (modifiers & HotkeyBackend::kAlt) mask |= XCB_MOD_MASK_1;
    if (modifiers & HotkeyBackend::kCtrl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & HotkeyBackend::kShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & HotkeyBackend::kWin) mask |= XCB_MOD_MASK_4;
    return mask;
}

// Caps Lock and Num Lock (Mod2 on every common keyboard map) must not stop the hotkey.
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

} // namespace

X11HotkeyBackend::X11HotkeyBackend(const QByteArray& display)
{
    const XcbRoot x = connectXcbRoot(display.isEmpty() ? nullptr : display.constData());
    if (!x.conn) return;
    conn_ = x.conn;
    root_ = x.root;
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

X11HotkeyBackend::~X11HotkeyBackend()
{
    disconnect();
}

void X11HotkeyBackend::disconnect()
{
    // The notifier watches the connection's descriptor, which xcb_disconnect closes, so it must go
    // first.
    notifier_.reset();
    if (conn_) xcb_disconnect(conn_); // the server drops the grabs with the connection
    conn_ = nullptr;
    keycode_ = 0;
}

uint8_t X11HotkeyBackend::keycodeFor(uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, first, count), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    uint8_t found = 0;
    // The unshifted column first: that is the key the user presses with the modifiers.
    for (int column = 0; column < perCode && !found; ++column) {
        for (int i = 0; i < count; ++i) {
            // The table holds perCode keysyms for each keycode in turn: with 4 per code, i = 2 and
            // column 1 read entry 9.
            if (syms[i * perCode + column] == keysym) {
                found = static_cast<uint8_t>(first + i);
                break;
            }
        }
    }
    std::free(reply);
    return found;
}

bool X11HotkeyBackend::grab(quint32 modifiers, quint32 virtualKey)
{
    if (!conn_) return false;
    const uint32_t keysym = keysymForVirtualKey(virtualKey);
    if (!keysym) return false;
    const uint8_t keycode = keycodeFor(keysym);
    if (!keycode) return false;
    const uint16_t mask = maskFor(modifiers);

    xcb_void_cookie_t cookies[std::size(kLockVariants)];
    for (size_t i = 0; i < std::size(kLockVariants); ++i)
        cookies[i] = xcb_grab_key_checked(conn_, 1, root_, mask | kLockVariants[i], keycode, XCB_GRAB_MODE_ASYNC,
                                          XCB_GRAB_MODE_ASYNC);
    bool refused = false;
    // The loop goes on after a refusal so that each request's error is collected and freed.
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(conn_, cookie)) {
            refused = true; // BadAccess: another client holds the combination
            std::free(error);
        }
    }
    // ungrabAll() reads both fields, so they are set before the refusal is handled. A refusal may
    // hit only some of the four variants; the ones that were granted are then given back.
    keycode_ = keycode;
    mask_ = mask;
    down_ = false;
    lastRelease_ = 0;
    if (refused) ungrabAll();
    // Replies may have pulled events into the queue without the socket turning readable.
    QMetaObject::invokeMethod(this, [this] { readEvents(); }, Qt::QueuedConnection);
    return !refused;
}

void X11HotkeyBackend::ungrabAll()
{
    if (!conn_ || !keycode_) return;
    xcb_void_cookie_t last{};
    // The server handles requests in order, so the answer to the last one shows that all four are
    // done.
    for (uint16_t lock : kLockVariants) last = xcb_ungrab_key_checked(conn_, keycode_, root_, mask_ | lock);
    // Wait for the server: another program may take the combination right after.
    std::free(xcb_request_check(conn_, last));
    keycode_ = 0;
}

void X11HotkeyBackend::release()
{
    ungrabAll();
}

void X11HotkeyBackend::readEvents()
{
    if (!conn_) return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        // The top bit only marks events sent by another client and is masked off to get the type.
        const uint8_t type = event->response_type & 0x7f;
        if ((type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) && keycode_) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            if (key->detail == keycode_) {
                if (type == XCB_KEY_RELEASE) {
                    down_ = false;
                    // Press at 100, release at 600 and press at 600 count as one press; a further
                    // release at 700 and press at 900 count as a new one.
                    lastRelease_ = key->time;
                } else {
                    // Auto-repeat arrives as presses while down, or as release/press pairs
                    // carrying one timestamp.
                    const bool repeat = down_ || (lastRelease_ != 0 && key->time == lastRelease_);
                    down_ = true;
                    if (!repeat) notifyPressed();
                }
            }
        }
        std::free(event);
    }
    // Polling returns null for an empty queue and for a lost connection alike, so the error is
    // checked after the loop.
    if (xcb_connection_has_error(conn_)) disconnect();
}
