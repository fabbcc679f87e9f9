/*
 * Completes at once with an empty map, so merging it changes nothing.
 */
#include "app/core/services/local_agent/login_shell_proxy_env.h"

Task<QMap<QString, QString>> LoginShellProxyEnv::capture()
{
    co_return QMap<QString, QString>();
}
