#pragma once
// QSettings guards each write with "<file>.lock" and waits up to 30 s on a lock it cannot read
// or whose process id is alive. A lock left by a process killed mid-write (empty, or naming a
// gone or recycled process) would stall the next write that long; this removes such a lock.

#include <QString>

// Removes `<settingsFile>.lock` when no live process of this machine can hold it: the file is
// empty or unreadable as a lock, names a process that no longer runs, or names this process
// (which holds no settings lock between its writes). A lock of another host is left alone.
// Call before a write, from the one thread that writes the file.
void removeStaleSettingsLock(const QString& settingsFile);
