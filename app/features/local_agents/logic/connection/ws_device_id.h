#pragma once
// The device id of an agent account's realtime connection: stable for one owner, agent and
// computer, and distinct per role (the machine channel passes "machine-channel").

#include <QString>

// "halvorn-desktop-local-agents-" + the first 24 hex digits of SHA-256 over the NUL-joined
// prefix, owner id, user id, host name and, when non-empty, the role.
QString deriveWsDeviceId(const QString& userId, const QString& ownerId, const QString& role = {});
QString deriveWsDeviceIdOn(const QString& hostName, const QString& userId, const QString& ownerId,
                           const QString& role = {});

// The local host name, or "unknown-host" when it cannot be read.
QString safeHostname();
