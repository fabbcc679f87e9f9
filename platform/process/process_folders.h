#pragma once
// Folders a process keeps for itself under a shared parent, named by its process id, so that
// another running copy's folder is told from one left by a process that ended without its exit
// steps (killed, crashed, the machine turned off).
//
//   const QString mine = ownProcessFolder(QDir(temp).filePath("clipboard_files"));
//   removeFoldersOfEndedProcesses(QDir(temp).filePath("clipboard_files"));   // at start

#include <QString>

// <parent>/<this process's id>; not created.
QString ownProcessFolder(const QString& parent);
// False once no process of that id runs here; a recycled id counts as running.
bool processRunning(qint64 pid);
// Removes each folder of parent named by the id of a process that no longer runs (links and
// other names are left); yields how many went.
int removeFoldersOfEndedProcesses(const QString& parent);
// Removes ownProcessFolder(parent) with what it holds.
void removeOwnProcessFolder(const QString& parent);
