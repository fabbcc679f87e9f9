#pragma once
// The helper files that coding tools use to reach the channel, copied from the packaged assets
// into the application-support folder once per run, and the three texts the setup page shows
// for the user to paste into a tool.
//
//   if (auto paths = installMachineChannelAssets(supportDir)) show(machineChannelInstallText(*paths));

#include <QString>

#include <optional>

struct MachineChannelPaths {
    QString shim;           // halvorn-shim.mjs
    QString skill;          // halvorn-partner/SKILL.md
    QString commandsFolder; // halvorn-commands
    QString mountingGuide;  // halvorn-mounting.md
    bool operator==(const MachineChannelPaths&) const = default;
};

// Writes the four files whole (the legacy "report.md" command goes); none on any failure.
std::optional<MachineChannelPaths> installMachineChannelAssets(const QString& folder);

QString machineChannelInstallText(const MachineChannelPaths& paths);
QString machineChannelSeparateAgentText(const MachineChannelPaths& paths);
QString machineChannelServiceInstallText(const MachineChannelPaths& paths);
