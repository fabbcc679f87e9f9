#pragma once
// Which finished mini-app downloads the application may take over. The runner names the file
// over the channel; only a regular file it wrote into its own mini-app download folder is
// imported and then deleted, so a path sent by anyone else cannot move or remove other files.
//
//   if (isZandelDownloadedFile(path)) importAndDelete(path);

#include <QString>

// "Halvorn/zandel" in the process's private temporary folder, where the runner's windows save.
QString zandelDownloadFolder();
// A regular file (not a symbolic link) whose real location lies inside folder.
bool isZandelDownloadedFile(const QString& path, const QString& folder = zandelDownloadFolder());
