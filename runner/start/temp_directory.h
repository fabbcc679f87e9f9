#pragma once
// Points the process (and every child it starts) at a private temporary folder.

#include <QString>

// Creates `<dataRoot>/Halvorn/Temp` (mode 0700) and sets TMPDIR, TMP and TEMP to it. The
// temporary folder in force before the first runner of a process tree is kept in
// HALVORN_ORIG_TMP unless that is already set. Returns the folder, or an empty text when the
// environment was left unchanged (no usable data root, or the folder cannot be made).
QString overrideTempDirectory(const QString& dataRoot);
