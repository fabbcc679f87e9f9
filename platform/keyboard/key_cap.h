#pragma once
// The character printed on a key, whatever modifiers were held: Ctrl+Shift+1 reads "1" where
// the key event names the shifted "!". Read from the display server's keyboard map by the
// key's native scan code; empty where there is no such map (another display server, a key
// event made by the program itself) or the key prints no character.
//
//   const QString cap = keyCapOf(event->nativeScanCode());

#include <QString>

QString keyCapOf(quint32 nativeScanCode);
