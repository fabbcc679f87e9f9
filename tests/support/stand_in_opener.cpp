/*
 * Installs a shell script that appends its arguments to a record file, and reads that file back as
 * a list.
 */
#include "tests/support/stand_in_opener.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

namespace testsupport {

StandInOpener::StandInOpener(const QString& folder) : record_(folder + QStringLiteral("/opened.txt"))
{
    QDir().mkpath(folder);
    QFile script(folder + QStringLiteral("/xdg-open"));
    if (!script.open(QIODevice::WriteOnly)) return;
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record_).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The old PATH stays behind the folder, so other programs are still found.
    qputenv("PATH", (folder + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
    installed_ = true;
}

QStringList StandInOpener::opened() const
{
    QFile record(record_);
    // The script's first run creates the record; until then nothing counts as opened.
    if (!record.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace testsupport
