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

private:
    struct xcb_connection_t* conn_ = nullptr;
    quint32 root_ = 0;
};
