/*
 * Starts the crash client, routes uncaught errors through the web-view guard into the report, and
 * keeps the report's user in step with the sign-in.
 */
#include "app/bindings/crash_report_bindings.h"

#include "app/core/providers/auth_provider.h"
#include "app/features/agents_cloud/logic/web_view_creation_guard.h"
#include "platform/async/uncaught_error.h"
#include "platform/log/logger.h"

void startCrashReporting(CrashReportOptions options)
{
    initSentry(std::move(options));
    setUncaughtErrorHandler(handleUncaughtError);
}

void handleUncaughtError(std::exception_ptr error)
{
    // The filter drops the guard's kind of error; the page shows its retry instead.
    WebViewCreationGuard::instance().maybeRecover(QString::fromStdString(errorText(error)));
    // Comes last because it moves the pointer away, and runs whatever the guard returned.
    captureUncaughtError(std::move(error));
}

ProviderSubscription followSignedInUserForCrashReports(ProviderContainer& scope)
{
    setSentryUser(scope.read(authUserIdProvider));
    return scope.listen(authUserIdProvider, [](const QString*, const QString& now) { setSentryUser(now); });
}
