#pragma once
// The folders this program keeps files of its own in, and whether a path lies inside them. A
// local path that came from outside (a stored message's attachment, an archive line) is read or
// sent only when it is inside: anything else may name any file of the user's.
//
//   if (!isInsideProgramFolders(scope, path)) path.clear();   // fetch from the service instead

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QString>
#include <QStringList>

#include <optional>

// The folders attachments of this program land in: the download folder (restored archive media
// goes there too) and the cache of opened remote files. The data folder is none of them: it holds
// the database, the settings and the keys. The file-system root and the home folder never count.
QStringList programFolders(ProviderContainer& scope);

// Whether `path` is an existing file inside one of `folders` once links and ".." are resolved
// (a link inside pointing out is outside).
bool isPathInsideFolders(const QString& path, const QStringList& folders);
// The same check, giving the file's resolved path (what may then be read) when it is inside.
std::optional<QString> canonicalFileInsideFolders(const QString& path, const QStringList& folders);

bool isInsideProgramFolders(ProviderContainer& scope, const QString& path);
