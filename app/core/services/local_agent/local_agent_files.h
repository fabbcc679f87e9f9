#pragma once
// File steps shared by the local agents' JSON stores: whole-file writes that a crash cannot
// leave half done, and keeping a file that cannot be read aside instead of writing over it.

#include <QByteArray>
#include <QString>

#include <optional>

namespace localagentfiles {

// Creates the folder, writes through a temporary file, flushes and renames (mode 0600).
// Throws std::runtime_error on failure; the old file is then unchanged.
void writeWhole(const QString& path, const QByteArray& bytes);

// The file's bytes; nullopt when it does not exist. Throws when it exists but cannot be read.
std::optional<QByteArray> readIfExists(const QString& path);

// Renames the file to "<name>.damaged-<UTC time>" next to it (a number is added when that name
// is taken). Returns the new path, or an empty text when the rename failed.
QString moveAside(const QString& path);

// The application-support folder of this user.
QString supportDirectory();

} // namespace localagentfiles
