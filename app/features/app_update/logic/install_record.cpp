/*
 * Decides whether an installation can be identified from its record file, and whether a given
 * executable belongs to it. The first step parses the record defensively, and the second compares
 * resolved paths.
 */
#include "app/features/app_update/logic/install_record.h"

#include "platform/json/json.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString withoutTrailingSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

} // namespace

std::optional<InstallRecord> readInstallRecord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A record longer than 64 KiB is cut there, and JSON cut short does not parse.
    const std::optional<Json> j = json::tryParse(file.read(64 * 1024).toStdString());
    if (!j || !j->is_object()) return std::nullopt;
    try {
        InstallRecord record;
        // A field of the wrong type throws and reaches the catch below, so it also gives none.
        const QString kind = json::read<QString>(*j, "kind");
        if (kind == QLatin1String("folder")) record.kind = InstallKind::folder;
        else if (kind == QLatin1String("package")) record.kind = InstallKind::package;
        else return std::nullopt;
        record.folder = json::read<QString>(*j, "folder");
        if (record.folder.isEmpty()) return std::nullopt;
        return record;
    } catch (const json::JsonTypeError&) {
        return std::nullopt;
    }
}

bool isExeUnderInstallLocation(const QString& executablePath, const QString& installLocation)
{
    // Both "" and "/" trim to nothing; without a folder name the prefix below would be "/" and
    // match every absolute path.
    if (withoutTrailingSlashes(installLocation).isEmpty()) return false;
    // The canonical path resolves symbolic links and is empty when the path does not exist, which
    // gives false below.
    const QString exe = QFileInfo(executablePath).canonicalFilePath();
    const QString folder = withoutTrailingSlashes(QFileInfo(installLocation).canonicalFilePath());
    if (exe.isEmpty() || folder.isEmpty()) return false;
    return exe.startsWith(folder + QLatin1Char('/'), Qt::CaseSensitive);
}
