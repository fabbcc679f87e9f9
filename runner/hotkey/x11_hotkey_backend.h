#pragma once
// The desktop-wide hotkey on an X11 display: a passive key grab on the root window, on a
// connection of its own so that it works whatever the toolkit's platform plug-in is. The grab
// is made for every Caps Lock / Num Lock state, since X11 matches modifiers exactly.

#include "runner/hotkey/hotkey_backend.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>

struct xcb_connection_t;
class QSocketNotifier;

class X11HotkeyBackend final : public QObject, public HotkeyBackend {
public:
    // `display` empty: the one DISPLAY names.
    explicit X11HotkeyBackend(const QByteArray& display = QByteArray());
    ~X11HotkeyBackend() override;

    bool connected() const { return conn_ != nullptr; }

    bool grab(quint32 modifiers, quint32 virtualKey) override;
    void release() override;

private:
    uint8_t keycodeFor(uint32_t keysym);
    void ungrabAll();
    void readEvents();
    void disconnect();

    xcb_connection_t* conn_ = nullptr;
    uint32_t root_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    uint8_t keycode_ = 0;
    uint16_t mask_ = 0;
    bool down_ = false;
    uint32_t lastRelease_ = 0;
};
