#pragma once
// The global screenshot shortcut: modifier bits (Alt 1, Ctrl 2, Shift 4, Super 8) and the key
// as a virtual-key code (0: none), stored as two integer preferences; Alt+Shift+S by default.
//
//   SnapHotkey hotkey = snapHotkeyOf(scope);             // loaded on first use
//   QString text = describeHotkey(hotkey.modifiers, hotkey.key);   // "Alt+Shift+S"

#include "platform/prefs/preference_store.h"
#include "platform/state/state.h"

#include <QString>

#include <memory>

inline const QString kSnapHotkeyModifiersPrefsKey = QStringLiteral("screenshot_hotkey_modifiers_v1");
inline const QString kSnapHotkeyKeyPrefsKey = QStringLiteral("screenshot_hotkey_key_v1");

namespace SnapModifier {
inline constexpr int alt = 1;
inline constexpr int ctrl = 2;
inline constexpr int shift = 4;
inline constexpr int super = 8;
} // namespace SnapModifier

struct SnapHotkey {
    int modifiers = SnapModifier::alt | SnapModifier::shift;
    int key = 83; // S
    bool operator==(const SnapHotkey&) const = default;
};

// "Ctrl+Alt+Shift+Super+<key>" in that order; the empty text for key 0. Keys: digits and
// capitals by their code, F1–F24, Space, PrintScreen, "`", else "0x" and the upper-case code.
QString describeHotkey(int modifiers, int key);

class SnapHotkeyNotifier : public StateNotifier<SnapHotkey> {
public:
    explicit SnapHotkeyNotifier(std::shared_ptr<PreferenceStore> prefs);

    // Reads both preferences the first time; missing ones or a stored key 0 keep the default.
    void ensureLoaded();
    bool loaded() const { return loaded_; }
    // The state changes at once; then the modifiers and the key are stored.
    void set(int modifiers, int key);

private:
    std::shared_ptr<PreferenceStore> prefs_;
    bool loaded_ = false;
};

extern const NotifierProvider<SnapHotkeyNotifier> snapHotkeyProvider;

// The hotkey once loaded.
SnapHotkey snapHotkeyOf(ProviderContainer& scope);
// Its text, beside the composer's screenshot entry; empty on any failure.
QString snapHotkeyLabel(ProviderContainer& scope);
