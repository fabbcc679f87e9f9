#pragma once
// Windows virtual-key codes (what the app stores for its hotkey) to X11 keysyms.

#include <QtGlobal>

// 0 when the key has no X11 counterpart.
quint32 keysymForVirtualKey(quint32 virtualKey);
