#pragma once
// The proxy variables a login shell would give a child. A desktop session on this platform
// already hands them to the app, so there is nothing to add; callers still merge the result.

#include "platform/async/task.h"

#include <QMap>
#include <QString>

class LoginShellProxyEnv {
public:
    static Task<QMap<QString, QString>> capture();
};
