/*
 * Puts a fixed name and the version compiled into the build on the application object.
 */
#include "runner/start/process_identity.h"

#include <QCoreApplication>

QString buildVersion()
{
    return QStringLiteral(HALVORN_VERSION);
}

void applyProcessIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Halvorn"));
    QCoreApplication::setApplicationVersion(buildVersion());
}
