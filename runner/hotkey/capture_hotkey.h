#pragma once
// The global hotkey that opens the capture overlay. The screenshot channel's "configure" hands
// it its arguments: with a "hotkeyKey" key the old grab is released and a non-zero key grabbed
// anew (the answer says whether that worked); key 0 leaves none; without the key nothing
// changes. A press runs the capture starter.

#include "runner/hotkey/hotkey_backend.h"

#include <QVariant>

#include <functional>
#include <memory>

class CaptureHotkey {
public:
    explicit CaptureHotkey(std::unique_ptr<HotkeyBackend> backend);
    ~CaptureHotkey();
    CaptureHotkey(const CaptureHotkey&) = delete;
    CaptureHotkey& operator=(const CaptureHotkey&) = delete;

    // The answer for "configure".
    bool configure(const QVariant& arguments);
    bool registered() const { return registered_; }

    // What a press does (opening the overlay, not sending to the current conversation).
    void setCaptureStarter(std::function<void()> start) { start_ = std::move(start); }

private:
    std::unique_ptr<HotkeyBackend> backend_;
    std::function<void()> start_;
    bool registered_ = false;
};

// The backend for this session's display server; one that refuses every grab where there is
// none it can use.
std::unique_ptr<HotkeyBackend> desktopHotkeyBackend();
