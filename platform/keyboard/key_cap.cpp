#include "platform/keyboard/key_cap.h"

#include <QGuiApplication>

#if defined(Q_OS_LINUX) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

namespace {

#if defined(Q_OS_LINUX) && QT_CONFIG(xcb)
// Latin-1 keysyms are their code points; others carry the code point above 0x01000000.
QString textOfKeysym(xcb_keysym_t sym)
{
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) return QString(QChar(static_cast<char16_t>(sym)));
    if (sym >= 0x01000100 && sym <= 0x0110ffff) {
        const char32_t point = sym - 0x01000000;
        return QString::fromUcs4(&point, 1);
    }
    return {};
}
#endif

} // namespace

QString keyCapOf(quint32 nativeScanCode)
{
#if defined(Q_OS_LINUX) && QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || nativeScanCode < 8 || nativeScanCode > 255) return {};
    const xcb_get_keyboard_mapping_cookie_t cookie =
        xcb_get_keyboard_mapping(connection, static_cast<xcb_keycode_t>(nativeScanCode), 1);
    const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->keysyms_per_keycode == 0) return {};
    // The first symbol of a key is the one of its first group without modifiers: its cap.
    return textOfKeysym(xcb_get_keyboard_mapping_keysyms(reply.get())[0]);
#else
    (void)nativeScanCode;
    return {};
#endif
}
