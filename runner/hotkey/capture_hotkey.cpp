/*
 * Joins a key-grab backend to the function that starts a capture and keeps at most one grab alive.
 * Values pass from the channel map through configure() to grab(); presses come back through the
 * handler set in the constructor. registered_ records whether there is a grab to release, for the
 * next configure() and the destructor.
 */
#include "runner/hotkey/capture_hotkey.h"

#include "platform/channels/method_channel.h"
#include "runner/channels/channel_readers.h"
#include "runner/hotkey/x11_hotkey_backend.h"

#include <QGuiApplication>

CaptureHotkey::CaptureHotkey(std::unique_ptr<HotkeyBackend> backend) : backend_(std::move(backend))
{
    backend_->setPressedHandler([this] {
        // Looked up at press time, so the starter may be set or replaced after construction.
        if (start_) start_();
    });
}

CaptureHotkey::~CaptureHotkey()
{
    if (registered_) backend_->release();
    // start_ is destroyed before backend_, so the handler that reads it goes first.
    backend_->setPressedHandler(nullptr);
}

bool CaptureHotkey::configure(const QVariant& arguments)
{
    if (!ChannelArgs::isMap(arguments) || !arguments.toMap().contains(QStringLiteral("hotkeyKey"))) return true;
    if (registered_) backend_->release();
    registered_ = false;
    const qint32 key = readIntArg(arguments, QStringLiteral("hotkeyKey"));
    if (key == 0) return true;
    const qint32 modifiers = readIntArg(arguments, QStringLiteral("hotkeyModifiers"));
    // Bits above the four modifiers are dropped: 0x12 becomes 0x2, Ctrl alone.
    registered_ = backend_->grab(static_cast<quint32>(modifiers) & 0xf, static_cast<quint32>(key));
    return registered_;
}

std::unique_ptr<HotkeyBackend> desktopHotkeyBackend()
{
    // X11 sessions only; a Wayland compositor gives clients no key grabs.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto x11 = std::make_unique<X11HotkeyBackend>();
        if (x11->connected()) return x11;
    }
    return std::make_unique<NoHotkeyBackend>();
}
