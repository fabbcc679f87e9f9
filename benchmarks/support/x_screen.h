#pragma once
// Windows and their pixels read straight from an X server, cheaply enough to poll while a
// benchmark waits for a program's window or its first frame.
//
//   benchsupport::XScreen screen(x.display());
//   if (auto w = screen.window("Halvorn")) { QByteArray px = screen.pixels(w->id, 0, 0, 100, 40); }

#include <QByteArray>
#include <QSet>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace benchsupport {

// One top-level window as the X server sees it.
struct XWindow {
    xcb_window_t id = 0;
    int width = 0;
    int height = 0;
};

class XScreen {
public:
    explicit XScreen(const QString& display)
    {
        conn_ = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(conn_)) {
            xcb_disconnect(conn_);
            throw std::runtime_error("no X connection");
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~XScreen() { xcb_disconnect(conn_); }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    // The widest viewable window with that name and at least that width, if any (a tray icon's
    // window may share a program's name); the window manager's frames are looked through.
    std::optional<XWindow> window(const QByteArray& name, int minWidth = 100) { return search(root_, 0, name, minWidth); }

    // The pixels of a part of a window, four bytes each (0xRRGGBB in the low bytes); empty when
    // the window is gone.
    QByteArray pixels(xcb_window_t w, int x, int y, int width, int height)
    {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, width, height, ~0u), nullptr);
        if (!reply) return {};
        QByteArray out(reinterpret_cast<const char*>(xcb_get_image_data(reply)), xcb_get_image_data_length(reply));
        free(reply);
        return out;
    }

private:
    std::optional<XWindow> search(xcb_window_t parent, int depth, const QByteArray& name, int minWidth)
    {
        std::optional<XWindow> best;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, parent), nullptr);
        if (!tree) return best;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        for (int i = 0; i < count; ++i) {
            std::optional<XWindow> found = named(children[i], name, minWidth);
            if (!found && depth < 2) found = search(children[i], depth + 1, name, minWidth);
            if (found && (!best || found->width > best->width)) best = found;
        }
        free(tree);
        return best;
    }
    std::optional<XWindow> named(xcb_window_t w, const QByteArray& wanted, int minWidth)
    {
        xcb_get_window_attributes_reply_t* attrs =
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
        const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attrs);
        if (!viewable) return std::nullopt;
        xcb_get_property_reply_t* name =
            xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
        const bool matches = name && QByteArray(static_cast<const char*>(xcb_get_property_value(name)),
                                                xcb_get_property_value_length(name)) == wanted;
        free(name);
        if (!matches) return std::nullopt;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
        if (!g) return std::nullopt;
        XWindow out{w, g->width, g->height};
        free(g);
        if (out.width < minWidth) return std::nullopt;
        return out;
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
};

// How many different pixel values a grab holds (up to 64): a plain fill has one or two.
inline int distinctColours(const QByteArray& pixels)
{
    QSet<quint32> seen;
    const auto* p = reinterpret_cast<const quint32*>(pixels.constData());
    for (qsizetype i = 0; i + 3 < pixels.size() && seen.size() < 64; i += 4) seen.insert(p[i / 4] & 0xFFFFFFu);
    return static_cast<int>(seen.size());
}

} // namespace benchsupport
