#pragma once
// One crash report as the ingest reads it: level, message, exceptions with their frames,
// breadcrumbs, the capture point's stack, user, tags and contexts.

#include "platform/json/json.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct CrashFrame {
    std::optional<QString> filename;
    std::optional<QString> absPath;
    std::optional<QString> function;
    bool operator==(const CrashFrame&) const = default;
};

struct CrashException {
    QString type;
    std::optional<QString> value;
    // None: the exception came without a stack trace.
    std::optional<QList<CrashFrame>> frames;
    bool operator==(const CrashException&) const = default;
};

struct CrashBreadcrumb {
    std::optional<QString> message;
    Json data = Json::object();
    bool operator==(const CrashBreadcrumb&) const = default;
};

struct CrashEvent {
    QString eventId; // 32 hex digits
    QDateTime timestamp;
    QString level = QStringLiteral("error"); // "error", "info", "fatal"
    std::optional<QString> message;
    std::optional<QList<CrashException>> exceptions;
    std::optional<QList<CrashBreadcrumb>> breadcrumbs;
    // Where a message without an exception was captured (the ingest's current thread).
    std::optional<QList<CrashFrame>> stack;
    std::optional<QString> userId;
    QMap<QString, QString> tags;
    Json contexts = Json::object();
    QString release;
    QString environment;

    Json toJson() const;
    static CrashEvent fromJson(const Json& j);
    bool operator==(const CrashEvent&) const = default;
};
