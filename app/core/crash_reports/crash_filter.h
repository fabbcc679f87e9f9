#pragma once
// What every crash report passes before it leaves the process: known noise is dropped, failures
// nobody can act on are lowered to info, and the user name in home paths ("/Users/<name>/",
// "/home/<name>/") becomes "<user>" in every text of the event: message, exceptions and their
// frames, breadcrumbs with their data, tags and contexts.

#include "app/core/crash_reports/crash_event.h"

#include <optional>

// The event to send, or none to drop it.
std::optional<CrashEvent> beforeSendHook(CrashEvent event);
bool isDiscardableNoise(const CrashEvent& event);
bool isNonActionableNoise(const CrashEvent& event);
CrashEvent beforeSendStripPII(CrashEvent event);
// "/Users/alice/x" → "/Users/<user>/x", and the same for "/home/"; case-sensitive.
QString maskUserPaths(const QString& text);
