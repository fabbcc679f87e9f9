#pragma once
// Handing a local file to the desktop's associated application, with the outcome as a value.
// A file the desktop would run instead of show (a desktop entry, a script, an AppImage, a file
// with an executable bit, a Windows program or shortcut, a Java archive) is refused: an
// attachment from a chat never starts a program.
//
//   const SystemOpenResult r = openWithSystem(path);
//   if (r.type == SystemOpenType::refused) FinderService::revealInFinder(path);

#include <QString>

#include <functional>

enum class SystemOpenType { done, fileNotFound, noAppToOpen, permissionDenied, refused, error };

struct SystemOpenResult {
    SystemOpenType type = SystemOpenType::done;
    QString message;
};

// Whether the desktop would run the file as a program.
bool launchesAsProgram(const QString& path);

// Hands a checked file over; false when nothing took it.
using SystemFileHandler = std::function<bool(const QString& path)>;
// The desktop's opener (xdg-open behind QDesktopServices); false without one.
bool openWithDesktopHandler(const QString& path);

// Checks the file, then hands it to `handler`.
SystemOpenResult openWithSystem(const QString& path, const SystemFileHandler& handler = openWithDesktopHandler);
