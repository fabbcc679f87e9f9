#pragma once
// What a capture reads from the X server: the root window's picture over the virtual screen
// and the frames of the top-level windows a click can select, on a connection of its own.

#include <QImage>
#include <QList>
#include <QRect>

struct SnapWindow {
    quint32 id = 0; // the client window
    QRect frame;    // root coordinates, window manager decoration included
};

class ScreenGrab {
public:
    ScreenGrab();
    ~ScreenGrab();
    ScreenGrab(const ScreenGrab&) = delete;
    ScreenGrab& operator=(const ScreenGrab&) = delete;

    bool connected() const { return conn_ != nullptr; }
    // The root window's pixels in `area` (root coordinates); null when the server refuses.
    QImage read(const QRect& area) const;
    // Mapped, shown, drawable top-level windows, topmost first.
    QList<SnapWindow> windows() const;
    // Waits until the server has handled every request of this connection.
    void sync() const;
    // The window on the root that holds `client`: the window manager's frame, or the client.
    quint32 topLevelOf(quint32 client) const;
    // Asks to hear when `window` is unmapped or destroyed; call before it is hidden.
    void watchUnmap(quint32 window) const;
    // Runs the event loop until the watched `window` is no longer on the screen, at most guardMs
    // (on the injectable clock); false when the guard ran out first.
    bool waitUnmapped(quint32 window, int guardMs) const;

private:
    struct xcb_connection_t* conn_ = nullptr;
    quint32 root_ = 0;
};
