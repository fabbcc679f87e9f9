#pragma once
// The service's offer of a newer plug-in for a cloud agent. Read leniently: a value of another
// type reads as not available or as empty text.

#include "platform/json/json.h"

#include <QString>

struct AgentPluginUpdate {
    bool available = false;
    QString currentVersion;
    QString latestVersion;
    QString prompt;      // the instruction handed to the agent
    QString description; // release notes shown to the user

    static AgentPluginUpdate fromJson(const Json& j);

    bool operator==(const AgentPluginUpdate&) const = default;
};
