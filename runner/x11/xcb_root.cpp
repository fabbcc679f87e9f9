/*
 * Opens an X connection and finds its default screen's root window, and looks up atoms on a given
 * connection.
 */
#include "runner/x11/xcb_root.h"
#include "runner/x11/xcb_reply.h"

#include <xcb/xcb.h>

#include <cstring>

XcbRoot connectXcbRoot(const char* display)
{
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display, &screen);
    // xcb_connect returns an object even when it fails; that object must still be disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return {};
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    // The iterator has run out when the display names a screen the server does not have.
    if (!it.rem) {
        xcb_disconnect(c);
        return {};
    }
    return {c, it.data->root};
}

xcb_atom_t xcbInternAtom(xcb_connection_t* c, const char* name, bool onlyIfExists)
{
    const XcbReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : XCB_ATOM_NONE;
}
