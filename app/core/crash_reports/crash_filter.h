#pragma once
// What every crash report passes before it leaves the process: known noise is dropped, failures
// nobody can act on are lowered to info, and the user name in home paths ("/Users/<name>/",
// "/home/<name>/") of the message, the breadcrumbs and the frames becomes "<user>". Exception
// values are sent as they are.

#include "app/core/crash_reports/crash_event.h"

#include <optional>

// The event to send, or none to drop it.
std::optional<CrashEvent> beforeSendHook(CrashEvent event);
bool isDiscardableNoise(const CrashEvent& event);
bool isNonActionableNoise(const CrashEvent& event);
CrashEvent beforeSendStripPII(CrashEvent event);
// "/Users/alice/x" → "/Users/<user>/x", and the same for "/home/"; case-sensitive.
QString maskUserPaths(const QString& text);
