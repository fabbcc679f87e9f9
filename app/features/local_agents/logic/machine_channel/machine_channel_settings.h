#pragma once
// A scope's settings file: Markdown the owner may edit by hand, one "- key: value" line per
// setting. Parsing keeps every line as written and reports the lines it cannot read; setValue
// edits the line that is in force.
//
//   MachineChannelSettings s = MachineChannelSettings::parse(text);
//   if (!s.remotePrompts) block();
//   save(s.setValue("owner-messages", "off").render());

#include "platform/async/task.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct MachineChannelSettingsIssue {
    int line = 0;
    QString text;
    bool operator==(const MachineChannelSettingsIssue&) const = default;
};

struct MachineChannelSettings {
    QStringList lines;
    bool remotePrompts = true;
    std::optional<std::chrono::minutes> reportInterval = std::chrono::minutes(30);
    bool ownerMessages = true;
    bool pipeCreateAsk = true;
    int pipeMax = 3;
    bool remoteSession = true;
    QList<MachineChannelSettingsIssue> issues;
    bool endsWithNewline = true;

    bool hasIssues() const { return !issues.isEmpty(); }

    static MachineChannelSettings parse(const QString& text);
    QString render() const;
    MachineChannelSettings setValue(const QString& key, const QString& value) const;
};

std::optional<std::chrono::minutes> parseMachineInterval(const QString& value);
std::optional<bool> parsePipeCreateAsk(const QString& value);

struct MachineChannelSettingsCopy;
QString machineChannelSettingsTemplate(const MachineChannelSettingsCopy& copy);

// Settings files live in "machine_channel", named after the identity's agent id.
class MachineChannelSettingsStore {
public:
    explicit MachineChannelSettingsStore(QString supportDir);
    QString fileFor(const QString& agentId) const;
    // Writes the template when there is no file; any failure gives the defaults.
    Task<MachineChannelSettings> load(QString agentId, const MachineChannelSettingsCopy& copy);
    Task<void> save(QString agentId, QString text);

private:
    QString dir_;
};
