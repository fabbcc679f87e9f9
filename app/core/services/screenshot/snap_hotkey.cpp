/*
 * Turns a modifier mask and key code into shortcut text, and holds the current shortcut as state
 * backed by two integer preferences. Readers go through snapHotkeyOf, which loads the stored pair
 * before it returns the state; set also loads first, then replaces the state and writes both
 * numbers. A failed read or write is logged and the state in memory stands.
 */
#include "app/core/services/screenshot/snap_hotkey.h"

#include "app/core/providers/platform_providers.h"
#include "platform/log/logger.h"

#include <QStringList>

namespace {

QString keyName(int key)
{
    if (key >= 48 && key <= 90) return QString(QChar(key));
    // Subtracting 111 maps 112 to F1, 123 to F12 and 135 to F24.
    if (key >= 112 && key <= 135) return QStringLiteral("F") + QString::number(key - 111);
    if (key == 32) return QStringLiteral("Space");
    if (key == 44) return QStringLiteral("PrintScreen");
    if (key == 192) return QStringLiteral("`");
    // Only the digits are upper-cased, so 186 gives "0xBA".
    return QStringLiteral("0x") + QString::number(key, 16).toUpper();
}

} // namespace

QString describeHotkey(int modifiers, int key)
{
    if (key == 0) return {};
    QStringList parts;
    if (modifiers & SnapModifier::ctrl) parts << QStringLiteral("Ctrl");
    if (modifiers & SnapModifier::alt) parts << QStringLiteral("Alt");
    if (modifiers & SnapModifier::shift) parts << QStringLiteral("Shift");
    // The logo key, as this desktop calls it.
    if (modifiers & SnapModifier::super) parts << QStringLiteral("Super");
    parts << keyName(key);
    // Modifiers 5 (Alt 1 + Shift 4) with key 83 give "Alt+Shift+S".
    return parts.join(QLatin1Char('+'));
}

SnapHotkeyNotifier::SnapHotkeyNotifier(std::shared_ptr<PreferenceStore> prefs) : StateNotifier(SnapHotkey{}), prefs_(std::move(prefs)) {}

void SnapHotkeyNotifier::ensureLoaded()
{
    if (loaded_) return;
    // Set before the read, so a load that throws is not tried again.
    loaded_ = true;
    if (!prefs_) return;
    try {
        const std::optional<int64_t> modifiers = prefs_->getInt(kSnapHotkeyModifiersPrefsKey);
        const std::optional<int64_t> key = prefs_->getInt(kSnapHotkeyKeyPrefsKey);
        // Both values must be present; half a pair would mix a stored part with a default one.
        if (modifiers && key && *key != 0) setState({int(*modifiers), int(*key)});
    } catch (const std::exception& e) {
        debugPrint(std::string("[snap] load failed for ") + kSnapHotkeyKeyPrefsKey.toStdString() + ": " + e.what());
    }
}

void SnapHotkeyNotifier::set(int modifiers, int key)
{
    // Marks the state as loaded first. Otherwise a later ensureLoaded would read the preferences
    // again and, after a failed save, put the old pair back.
    ensureLoaded();
    setState({modifiers, key});
    if (!prefs_) return;
    try {
        prefs_->setInt(kSnapHotkeyModifiersPrefsKey, modifiers);
        prefs_->setInt(kSnapHotkeyKeyPrefsKey, key);
    } catch (const std::exception& e) {
        debugPrint(std::string("[snap] save failed for ") + kSnapHotkeyKeyPrefsKey.toStdString() + ": " + e.what());
    }
}

const NotifierProvider<SnapHotkeyNotifier> snapHotkeyProvider{
    "snapHotkey", [](Ref& ref) { return std::make_shared<SnapHotkeyNotifier>(ref.read(preferenceStoreProvider)); }};

SnapHotkey snapHotkeyOf(ProviderContainer& scope)
{
    std::shared_ptr<SnapHotkeyNotifier> notifier = scope.read(snapHotkeyProvider.notifier);
    notifier->ensureLoaded();
    return notifier->state();
}

QString snapHotkeyLabel(ProviderContainer& scope)
{
    try {
        const SnapHotkey hotkey = snapHotkeyOf(scope);
        return describeHotkey(hotkey.modifiers, hotkey.key);
    } catch (const std::exception&) {
        return {};
    }
}
