/*
 * Reads pixels and window frames from the X server over a private xcb connection, with blocking
 * round trips. Without a connection the methods return empty or neutral results. Hiding a window
 * before a capture needs a fixed order: find its top-level window, select its events, hide it,
 * then wait for it to go. That wait combines a state check, events already queued and a socket
 * notifier, so an unmap is noticed whenever it happens.
 */
#include "runner/screenshot/screen_grab.h"

#include "platform/time/clock.h"
#include "runner/x11/xcb_reply.h"
#include "runner/x11/xcb_root.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) { return xcbInternAtom(c, name); }

// The 32-bit items of a property; empty when it is missing.
QList<quint32> property32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
{
    QList<quint32> out;
    if (prop == XCB_ATOM_NONE) return out;
    // The length counts 32-bit units, so at most 4096 items are read.
    XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 4096), nullptr));
    // A missing property still gets a reply, with format 0.
    if (!r || r->format != 32) return out;
    const auto* v = static_cast<const quint32*>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    for (int i = 0; i < n; ++i) out.append(v[i]);
    return out;
}

} // namespace

ScreenGrab::ScreenGrab()
{
    const XcbRoot x = connectXcbRoot();
    conn_ = x.conn;
    root_ = x.root;
}

ScreenGrab::~ScreenGrab()
{
    if (conn_) xcb_disconnect(conn_);
}

QImage ScreenGrab::read(const QRect& area) const
{
    if (!conn_ || area.isEmpty()) return {};
    XcbReply<xcb_get_image_reply_t> r(xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()),
                      uint16_t(area.height()), ~0u),
        nullptr));
    // 24 and 32 bit roots arrive as 32-bit pixels, blue first.
    if (!r || (r->depth != 24 && r->depth != 32)) return {};
    const int length = xcb_get_image_data_length(r.get());
    const qsizetype stride = qsizetype(area.width()) * 4;
    // A 1920 x 1080 area has a stride of 7680 and needs 8294400 bytes; with fewer, the image would
    // read past the end of the reply.
    if (length < stride * area.height()) return {};
    // The picture stays in the reply, which goes with the image's last copy: a whole screen
    // is not copied once more.
    uint8_t* data = xcb_get_image_data(r.get());
    // The pixels lie inside the reply's own block, so the cleanup must free the reply and not the
    // pixel pointer.
    QImage image(data, area.width(), area.height(), stride, QImage::Format_RGB32, [](void* reply) { std::free(reply); }, r.get());
    if (image.isNull()) return {};
    // Ownership passes on only now that the image exists: on a null image the wrapper still frees
    // the reply, and with two owners it would be freed twice.
    r.release();
    return image;
}

QList<SnapWindow> ScreenGrab::windows() const
{
    QList<SnapWindow> out;
    if (!conn_) return out;
    const xcb_atom_t stacking = atom(conn_, "_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t extentsAtom = atom(conn_, "_NET_FRAME_EXTENTS");
    const xcb_atom_t stateAtom = atom(conn_, "_NET_WM_STATE");
    const xcb_atom_t hidden = atom(conn_, "_NET_WM_STATE_HIDDEN");
    // The list runs bottom to top.
    QList<quint32> ids = property32(conn_, root_, stacking, XCB_ATOM_WINDOW);
    if (ids.isEmpty()) {
        // No window manager: the root's children, also bottom to top.
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) ids.append(children[i]);
        }
    }
    // Walked backwards to put the topmost window first.
    for (auto it = ids.crbegin(); it != ids.crend(); ++it) {
        const xcb_window_t w = *it;
        XcbReply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr));
        // A window may vanish after the list was read; it then has no attributes and is skipped.
        // Input-only windows have no pixels to select.
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
        if (property32(conn_, w, stateAtom, XCB_ATOM_ATOM).contains(hidden)) continue;
        XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr));
        // A window's own position is relative to its parent, which may be a decoration frame, so
        // its origin is translated to the root.
        XcbReply<xcb_translate_coordinates_reply_t> at(
            xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr));
        if (!geo || !at) continue;
        const QList<quint32> e = property32(conn_, w, extentsAtom, XCB_ATOM_CARDINAL); // left, right, top, bottom
        const int l = e.size() == 4 ? int(e[0]) : 0, r = e.size() == 4 ? int(e[1]) : 0;
        const int t = e.size() == 4 ? int(e[2]) : 0, b = e.size() == 4 ? int(e[3]) : 0;
        // A client at (100, 130) of 800 x 600 with extents 2, 2, 30, 2 gives a frame at (98, 100)
        // of 804 x 632.
        const QRect frame(at->dst_x - l, at->dst_y - t, geo->width + l + r, geo->height + t + b);
        if (!frame.isEmpty()) out.append({w, frame});
    }
    return out;
}

void ScreenGrab::sync() const
{
    if (!conn_) return;
    // The answer itself is unused. Requests are handled in order, so its arrival proves that the
    // earlier ones are done.
    XcbReply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

quint32 ScreenGrab::topLevelOf(quint32 client) const
{
    if (!conn_) return client;
    xcb_window_t w = client;
    // Climbs at most 16 levels; if a query fails, the window reached so far is the result.
    for (int depth = 0; depth < 16; ++depth) {
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr));
        if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == root_) return w;
        w = tree->parent;
    }
    return w;
}

void ScreenGrab::watchUnmap(quint32 window) const
{
    if (!conn_) return;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
    // The caller hides the window over another connection, so the selection must be in force at
    // the server before this returns.
    sync();
}

bool ScreenGrab::waitUnmapped(quint32 window, int guardMs) const
{
    if (!conn_) return false;
    bool gone = false;
    const auto drain = [&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
            // The top bit marks events sent by another client and is not part of the type.
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_UNMAP_NOTIFY && reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == window) gone = true;
            if (type == XCB_DESTROY_NOTIFY && reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == window) gone = true;
            std::free(e);
        }
    };
    // The round trip also takes in an event that arrived before it.
    XcbReply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
    // Covers a window that was gone before the wait began, for which no further event may come.
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return true;
    // Events that xcb has already read into its queue no longer make the socket readable, so they
    // are taken before the notifier is relied on.
    drain();
    if (gone) return true;
    QEventLoop loop;
    QSocketNotifier readable(xcb_get_file_descriptor(conn_), QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
        drain();
        if (gone) loop.quit();
    });
    const TimerHandle guard = Clock::current().schedule(guardMs, [&loop] { loop.quit(); });
    // Clicks and keys stay queued, so they cannot start anything in the middle of the wait.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return gone;
}
