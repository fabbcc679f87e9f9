// Splits the X server's one screen into two monitors side by side (RandR 1.5 monitors), so that
// clients see two screens over one root window, as on a desktop with two displays. Usage:
// split_monitors WIDTH_OF_THE_LEFT_ONE. The extension's request is sent by hand: this machine
// has no development files of the RandR binding.
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_extension_t randr = {"RANDR", 0};

struct SetMonitor {
    uint8_t major = 0, minor = 43;
    uint16_t length = 0;
    uint32_t window = 0;
    uint32_t name = 0;
    uint8_t primary = 0, automatic = 0;
    uint16_t outputs = 0;
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    uint32_t widthMm = 0, heightMm = 0;
};
static_assert(sizeof(SetMonitor) == 32);

bool setMonitor(xcb_connection_t* c, xcb_window_t root, const char* name, int16_t x, uint16_t w, uint16_t h, bool primary)
{
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    if (!a) return false;
    SetMonitor req;
    req.window = root;
    req.name = a->atom;
    req.primary = primary;
    req.x = x;
    req.width = w;
    req.height = h;
    req.widthMm = w / 4;
    req.heightMm = h / 4;
    free(a);
    iovec parts[4];
    parts[2].iov_base = &req;
    parts[2].iov_len = sizeof req;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    const xcb_protocol_request_t info = {2, &randr, 43, 1};
    const xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &info)};
    xcb_generic_error_t* e = xcb_request_check(c, cookie);
    if (e) std::fprintf(stderr, "SetMonitor %s refused: error %d\n", name, e->error_code);
    const bool ok = !e;
    free(e);
    return ok;
}

// The server serves a client only the extension's version that client asked for.
bool askVersion(xcb_connection_t* c)
{
    struct {
        uint8_t major = 0, minor = 0;
        uint16_t length = 0;
        uint32_t majorVersion = 1, minorVersion = 5;
    } req;
    iovec parts[4];
    parts[2].iov_base = &req;
    parts[2].iov_len = sizeof req;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    const xcb_protocol_request_t info = {2, &randr, 0, 0};
    const unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &info);
    xcb_generic_error_t* e = nullptr;
    void* reply = xcb_wait_for_reply(c, sequence, &e);
    const bool ok = reply && !e;
    free(reply);
    free(e);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) || argc < 2) return 2;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int left = std::atoi(argv[1]);
    const bool ok = askVersion(c) && setMonitor(c, s->root, "LEFT", 0, uint16_t(left), s->height_in_pixels, true) &&
                    setMonitor(c, s->root, "RIGHT", int16_t(left), uint16_t(s->width_in_pixels - left), s->height_in_pixels, false);
    xcb_disconnect(c);
    return ok ? 0 : 1;
}
