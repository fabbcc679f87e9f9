#include "runner/hotkey/virtual_keys.h"

quint32 keysymForVirtualKey(quint32 vk)
{
    // Letters grab by their lower-case keysym, which is what the keyboard map lists first.
    if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 'a';
    if (vk >= '0' && vk <= '9') return vk;
    if (vk >= 0x70 && vk <= 0x87) return 0xffbe + (vk - 0x70); // F1..F24
    if (vk >= 0x60 && vk <= 0x69) return 0xffb0 + (vk - 0x60); // keypad 0..9
    switch (vk) {
    case 0x08: return 0xff08; // Backspace
    case 0x09: return 0xff09; // Tab
    case 0x0d: return 0xff0d; // Return
    case 0x13: return 0xff13; // Pause
    case 0x1b: return 0xff1b; // Escape
    case 0x20: return 0x0020; // Space
    case 0x21: return 0xff55; // Page Up
    case 0x22: return 0xff56; // Page Down
    case 0x23: return 0xff57; // End
    case 0x24: return 0xff50; // Home
    case 0x25: return 0xff51; // Left
    case 0x26: return 0xff52; // Up
    case 0x27: return 0xff53; // Right
    case 0x28: return 0xff54; // Down
    case 0x2c: return 0xff61; // Print Screen
    case 0x2d: return 0xff63; // Insert
    case 0x2e: return 0xffff; // Delete
    case 0x6a: return 0xffaa; // keypad *
    case 0x6b: return 0xffab; // keypad +
    case 0x6d: return 0xffad; // keypad -
    case 0x6e: return 0xffae; // keypad .
    case 0x6f: return 0xffaf; // keypad /
    case 0xba: return 0x003b; // ;
    case 0xbb: return 0x003d; // =
    case 0xbc: return 0x002c; // ,
    case 0xbd: return 0x002d; // -
    case 0xbe: return 0x002e; // .
    case 0xbf: return 0x002f; // /
    case 0xc0: return 0x0060; // `
    case 0xdb: return 0x005b; // [
    case 0xdc: return 0x005c; // backslash
    case 0xdd: return 0x005d; // ]
    case 0xde: return 0x0027; // '
    default: return 0;
    }
}
