#pragma once
// Showing a saved file selected in the desktop's file manager (its D-Bus ShowItems), and the
// label of that action on Linux.

#include <QString>

QString fileManagerRevealLabel();
// True when a file manager answered; otherwise the containing folder is opened.
bool revealInFileManager(const QString& path);
