#pragma once
// Where this program was installed and how, as the install record beside the executable says:
// a folder the update may swap in place, or a system package the package installer updates.
//
//   {"kind": "folder", "folder": "/opt/halvorn/lib/halvorn"}

#include <QString>

#include <optional>

enum class InstallKind { folder, package };

struct InstallRecord {
    InstallKind kind = InstallKind::folder;
    QString folder;
};

inline const QString kInstallRecordName = QStringLiteral("halvorn-install.json");

// None when the file is missing, unreadable, or not a record of a known kind with a folder.
std::optional<InstallRecord> readInstallRecord(const QString& path);

// Whether the executable lies inside the folder: both as real paths, compared case-sensitively,
// a trailing "/" ignored; a sibling whose name merely begins with the folder's does not count.
bool isExeUnderInstallLocation(const QString& executablePath, const QString& installLocation);
