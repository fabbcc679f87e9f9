#pragma once
// A folder installation's update: the verified archive unpacked beside the install folder and
// swapped in by renames, the old copy kept beside it.

#include <QString>

#include <optional>

// Unpacks the archive into `staged` (which must not exist yet). Any entry that would land
// outside it (an absolute path, "..", a link pointing out, an entry or a link that runs through
// another link) refuses the whole archive. Returns the reason of a failure (the staged folder
// is then removed), or none.
std::optional<QString> unpackUpdateArchive(const QString& archivePath, const QString& staged);

// folder -> old, staged -> folder; when the second rename fails the old copy is put back.
// Returns the reason of a failure, or none.
std::optional<QString> swapInstallFolder(const QString& folder, const QString& staged, const QString& old);
