/*
 * Asks the X server, over the toolkit's own connection, who owns the CLIPBOARD selection and tests
 * whether that window's id belongs to this connection.
 */
#include "runner/x11/x11_clipboard.h"

#include "runner/x11/xcb_reply.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

std::optional<bool> x11ClipboardIsOurs()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return std::nullopt;
    const xcb_atom_t clipboard = xcbInternAtom(c, "CLIPBOARD");
    if (clipboard == XCB_ATOM_NONE) return false;
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return false;
    // Windows this connection made carry its resource id base.
    const xcb_setup_t* setup = xcb_get_setup(c);
    // With base 0x02600000 and mask 0x001fffff, owner 0x02600007 reduces to the base and is ours;
    // 0x02800007 is not.
    return (owner->owner & ~setup->resource_id_mask) == setup->resource_id_base;
}
