#pragma once
// One desktop-wide key combination, grabbed from the display server. The combination is given
// as the app sends it: modifier bits (Alt 1, Ctrl 2, Shift 4, Win 8) and a Windows virtual-key
// code, so the app's stored hotkey means the same on every platform.

#include <QtGlobal>

#include <functional>

class HotkeyBackend {
public:
    static constexpr quint32 kAlt = 1;
    static constexpr quint32 kCtrl = 2;
    static constexpr quint32 kShift = 4;
    static constexpr quint32 kWin = 8;

    virtual ~HotkeyBackend() = default;

    // Replaces nothing: the caller releases first. False when the key has no counterpart here
    // or another program holds the combination.
    virtual bool grab(quint32 modifiers, quint32 virtualKey) = 0;
    virtual void release() = 0;

    // Runs once per press; a held key does not repeat it.
    void setPressedHandler(std::function<void()> handler) { pressed_ = std::move(handler); }

protected:
    void notifyPressed()
    {
        if (pressed_) pressed_();
    }

private:
    std::function<void()> pressed_;
};

// Where no display server grabs keys for us: every grab is refused.
class NoHotkeyBackend final : public HotkeyBackend {
public:
    bool grab(quint32, quint32) override { return false; }
    void release() override {}
};
