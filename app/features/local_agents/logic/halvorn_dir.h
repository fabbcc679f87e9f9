#pragma once
// The visible folder "halvorn" inside an agent's folder: its persona, schedule, standing
// grants, the skills that explain the chat platform to the coding agent, a plug-in manifest
// and the memory folders. No state; the agent folder is given on every call. Credentials are
// never stored here.
//
//   co_await HalvornDir::ensureScaffold(folder);
//   std::optional<QString> persona = HalvornDir::readPersona(folder);
//
// Every read-change-write of one agent's "schedule.md" runs on that folder's chain, so the
// scheduler and the schedule tools never undo each other's edit:
//   co_await HalvornDir::updateSchedule(folder, [](AgentSchedule s) { return s.add(entry); });

#include "app/features/local_agents/logic/agent_schedule.h"
#include "platform/async/task.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class SerialChain;

class HalvornDir {
public:
    static QString pathFor(const QString& agentFolder);
    static QString legacyPathFor(const QString& agentFolder);

    // Moves ".halvorn" to "halvorn" when only the former exists, refreshes the manifest and the
    // skills, creates the persona, schedule, README and ignore file once, and the memory
    // folders. Errors after the migration reach the caller.
    static Task<void> ensureScaffold(QString agentFolder);

    static bool isTemplateOnly(const QString& text);
    // The trimmed persona, or none when the file is missing or says nothing of its own.
    static std::optional<QString> readPersona(const QString& agentFolder);
    // The file's text, or the persona template when there is none.
    static QString readPersonaSource(const QString& agentFolder);
    static void writePersona(const QString& agentFolder, const QString& text);

    // The file's text, or the schedule template when there is none.
    static QString readScheduleSource(const QString& agentFolder);
    static AgentSchedule readSchedule(const QString& agentFolder);
    static void writeSchedule(const QString& agentFolder, const QString& text);

    // The standing grants of "permissions.md", none when the file is missing; read errors throw.
    static QSet<QString> readPermissions(const QString& agentFolder);
    // Rewrites the file whole and sorted when the grant is new; otherwise leaves it untouched.
    static void addPermission(const QString& agentFolder, const QString& grant);
    // Reads, changes and writes "schedule.md" on the folder's chain. The change answers none to
    // leave the file as it is; the result is the schedule the file now holds.
    static Task<AgentSchedule> updateSchedule(QString agentFolder,
                                              std::function<std::optional<AgentSchedule>(AgentSchedule)> change);
    // The chain of one agent folder's schedule.
    static SerialChain& scheduleChain(const QString& agentFolder);

    // Texts written by the scaffold.
    static const QString& personaTemplate();
    static const QString& legacyPersonaTemplate();
    static const QString& manifestText();
    static const QString& gitignoreText();
    static const QString& readmeText();
    struct Skill {
        QString name;
        QString text;
    };
    static const QList<Skill>& skills();

    // Where the two documents the owner edits live.
    static QString personaPath(const QString& agentFolder);
    static QString schedulePath(const QString& agentFolder);

private:
    static QString permissionsPath(const QString& agentFolder);
    static void migrateLegacy(const QString& agentFolder);
    static const QSet<QString>& templateLines();
};
