#pragma once
// Crash reporting as the program runs it: started first with the build's DSN, every uncaught
// error offered to the web-view creation guard and then reported, and the reports following the
// signed-in user.

#include "app/core/crash_reports/crash_reporting.h"
#include "platform/state/state.h"

#include <QString>

#include <exception>

// Starts the client (nothing with an empty DSN) and installs the uncaught-error handler.
void startCrashReporting(CrashReportOptions options);
// The one handler of errors nobody caught: the guard may recover a page, then the report goes.
void handleUncaughtError(std::exception_ptr error);
// Sets the reports' user now and on every change of the signed-in user.
ProviderSubscription followSignedInUserForCrashReports(ProviderContainer& scope);
