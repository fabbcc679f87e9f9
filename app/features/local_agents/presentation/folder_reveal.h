#pragma once
// Shows an agent's folder in the desktop's file manager: selected in its parent through the
// file manager's D-Bus interface, else the parent folder opened.

#include <QString>

QString folderRevealLabel();
// The parent folder an unanswered reveal opens.
QString folderRevealFallback(const QString& path);
void revealFolder(const QString& path);
