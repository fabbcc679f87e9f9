#pragma once
// The crash-report client: off until `initSentry` starts it with a DSN, then every report is
// filtered (crash_filter.h) and posted to the DSN's ingest address. A fatal error (std::terminate,
// which an exception escaping a Qt event handler also reaches) is written to the data folder and
// sent at the next start. Every operation does nothing while the client is off.
//
//   initSentry({.dsn = crashReportDsn(), .release = "halvorn@1.4.0+12", .dataDir = dataDir});
//   captureHandledFailure("qr_login", {{"error", text}}, "status_poll_failed");

#include "app/core/crash_reports/crash_event.h"
#include "platform/json/json.h"

#include <QString>

#include <exception>
#include <optional>

struct CrashReportOptions {
    // "https://<public key>@<ingest host>/<project id>"; empty, unreadable or not https: reports
    // stay off.
    QString dsn;
    QString release;
    // Fatal events wait here ("crash_reports/") for the next start.
    QString dataDir;
    QString environment = QStringLiteral("prod");
};

// The DSN the build was configured with (empty: none).
QString crashReportDsn();
// True when the client started; a second call while on does nothing.
bool initSentry(CrashReportOptions options);
bool crashReportingEnabled();
// The message "<area>: <reason>", tagged "handled_failure" = area, each extra entry a context.
void captureHandledFailure(const QString& area, const Json& extra, const QString& reason);
void captureUncaughtError(std::exception_ptr error);
// An empty or absent id clears the user.
void setSentryUser(const std::optional<QString>& userId);
// Stops the client and forgets its state, as a fresh process would have it.
void stopCrashReporting();

// The event of an error: its type and text, level "error".
CrashEvent crashEventFor(std::exception_ptr error);
