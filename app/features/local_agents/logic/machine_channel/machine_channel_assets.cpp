/*
 * Copies the packaged helper files into a folder and builds the setup texts that name their paths.
 * installMachineChannelAssets() creates the folders, writes the files and returns the paths; the
 * text functions take those paths and only build strings, so they need the install to have
 * succeeded first. The main-agent and separate-agent texts share one list of lines, the second
 * replacing some of them by position, while the service text is a list of its own.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_assets.h"

#include "app/features/local_agents/data/machine_channel_stores.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace {

// Reads a file from the Qt resources built into the program, which is what the ":/" prefix
// selects. A missing key gives nullopt, while an empty resource still gives a value, so the
// installer treats only the first as a failure.
std::optional<QByteArray> packagedAsset(const QString& key)
{
    QFile file(QStringLiteral(":/machine_channel/") + key);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

QStringList mainAgentLines(const MachineChannelPaths& p)
{
    const QString dq = QStringLiteral("\"");
    const QString bq = QStringLiteral("`");
    // Positions in this list matter, because machineChannelSeparateAgentText overwrites entries by
    // index. The blank strings count too: 0 is the opening, 1 is blank, 2 to 7 hold steps 1 to 6,
    // 9 is the fallback without MCP, and 11 is the closing note. Adding or removing an entry
    // shifts those after it, so the indexes there have to move along.
    return {
        QStringLiteral("Set up the Halvorn partner channel, so you can reach me when I am away from this computer."),
        QString(),
        QStringLiteral("1. Pick a short label for yourself: lowercase, letters/digits/-/_ only, up to 24 characters. Name it "
                       "after your tool — each tool on this computer gets its own contact."),
        QStringLiteral("2. Pick the display name my contacts list will show — for a person to read. Name it after your tool "
                       "or this machine, NOT after yourself. Keep it short."),
        QStringLiteral("3. Add an MCP stdio server named ") + dq + QStringLiteral("halvorn") + dq +
            QStringLiteral(" to your user-level config: run ") + bq + QStringLiteral("node ") + p.shim +
            QStringLiteral(" --agent <your-label> --name ") + dq + QStringLiteral("<name>") + dq + bq +
            QStringLiteral(", with a per-call timeout of 14400000 ms."),
        QStringLiteral("4. Read ") + p.skill + QStringLiteral(" — when to use the channel. Install it as a skill if you can."),
        QStringLiteral("5. Install the files in ") + p.commandsFolder +
            QStringLiteral(" as slash commands if you can — they are canned phrases from me."),
        QStringLiteral("6. Then ask me to restart YOU — not Halvorn, which picks this up while it runs — and send one short "
                       "notify to confirm."),
        QString(),
        QStringLiteral("If you have no MCP support at all, read ") + p.mountingGuide +
            QStringLiteral(" instead — the same verbs over plain local HTTP."),
        QString(),
        QStringLiteral("Note for my partner: this creates your tool's main agent — a new contact in Halvorn. It answers when a "
                       "session of this tool picks messages up; declaring a service (the panel's other entry) upgrades it to "
                       "answer instantly."),
    };
}

} // namespace

// Stops at the first step that fails and returns nullopt. Files replaced before that point stay
// replaced; a later call starts from the top and writes each of them over again.
std::optional<MachineChannelPaths> installMachineChannelAssets(const QString& folder)
{
    const QDir dir(folder);
    // QDir::filePath joins names without making them absolute. These strings are pasted into other
    // tools, which run in their own directories, so the folder passed in has to be an absolute
    // path for the texts to work.
    MachineChannelPaths paths{dir.filePath(QStringLiteral("halvorn-shim.mjs")),
                              dir.filePath(QStringLiteral("halvorn-partner/SKILL.md")),
                              dir.filePath(QStringLiteral("halvorn-commands")),
                              dir.filePath(QStringLiteral("halvorn-mounting.md"))};
    // mkpath creates missing parents and also succeeds when the directory is already there, so a
    // repeated install passes this check.
    if (!QDir().mkpath(folder) || !QDir().mkpath(dir.filePath(QStringLiteral("halvorn-partner"))) ||
        !QDir().mkpath(paths.commandsFolder))
        return std::nullopt;
    // Target on the left, resource key on the right. The two names differ for some files: the
    // resource shim.mjs becomes halvorn-shim.mjs on disk. A new helper file needs an entry here
    // and, if a text is to mention it, a field in MachineChannelPaths.
    const std::vector<std::pair<QString, QString>> files{
        {paths.shim, QStringLiteral("shim.mjs")},
        {paths.skill, QStringLiteral("halvorn-partner/SKILL.md")},
        {paths.mountingGuide, QStringLiteral("MOUNTING.md")},
        {QDir(paths.commandsFolder).filePath(QStringLiteral("afk.md")), QStringLiteral("commands/afk.md")},
    };
    for (const auto& [target, key] : files) {
        // The asset is read in full before its target is touched, so a missing resource leaves the
        // copy already on disk as it was.
        const std::optional<QByteArray> bytes = packagedAsset(key);
        if (!bytes || !writeMachineFileAtomically(target, *bytes, /*privateToUser=*/false)) return std::nullopt;
    }
    // The setup text tells tools to install the files in this folder as slash commands, so a
    // leftover report.md would be picked up along with afk.md. Its absence is fine, but if it
    // exists and cannot be removed the whole install counts as failed.
    const QString legacy = QDir(paths.commandsFolder).filePath(QStringLiteral("report.md"));
    if (QFile::exists(legacy) && !QFile::remove(legacy)) return std::nullopt;
    return paths;
}

QString machineChannelInstallText(const MachineChannelPaths& paths)
{
    return mainAgentLines(paths).join(QLatin1Char('\n'));
}

QString machineChannelSeparateAgentText(const MachineChannelPaths& paths)
{
    // The list is returned by value, so these edits do not reach the text for the main agent. Each
    // replacement takes the place of a whole entry and must therefore carry its own step number,
    // such as the "1. " at index 2.
    QStringList lines = mainAgentLines(paths);
    lines[0] = QStringLiteral("Set up the Halvorn partner channel as a SEPARATE agent, so this setup reaches me under its own "
                              "name.");
    lines[2] = QStringLiteral("1. Pick a short label for yourself: lowercase, letters/digits/-/_ only, up to 24 characters. Name "
                              "it after this project or what you are used for.");
    lines[3] = QStringLiteral("2. Pick the display name my contacts list will show for it — this one is for a person to read, "
                              "so spaces and any language are fine. Keep it short.");
    lines[11] = QStringLiteral("Note for my partner: this creates a main agent for this setup — a new contact, separate from the "
                               "computer's default one. Changing the label later does not rename it — it creates yet another "
                               "agent. Rename it in contacts instead.");
    return lines.join(QLatin1Char('\n'));
}

// Uses only the shim and the mounting guide from the paths, as declaring a service installs
// neither the skill nor the commands. The label and name flags match those of the main-agent text,
// so a tool that is already set up extends its existing server line instead of adding a second
// one.
QString machineChannelServiceInstallText(const MachineChannelPaths& p)
{
    const QString dq = QStringLiteral("\"");
    const QString bq = QStringLiteral("`");
    // The third entry refers to steps 3–5 by number, so renumbering the steps means changing that
    // sentence as well. The per-call timeout in step 6, 14,400,000 ms or 4 hours, is also written
    // out in mainAgentLines; a change to one belongs in both.
    const QStringList lines{
        QStringLiteral("Declare yourself as a local-agent service in Halvorn, so a capability card for your tool appears on my "
                       "local-agents panel — I create agents on it there. This declares the service only: it does not install "
                       "the partner skill, and creates no agent by itself."),
        QString(),
        QStringLiteral("If the ") + dq + QStringLiteral("halvorn") + dq +
            QStringLiteral(" MCP server is already in your config (the partner skill), KEEP its ") + bq +
            QStringLiteral("--agent") + bq + QStringLiteral(" and ") + bq + QStringLiteral("--name") + bq +
            QStringLiteral(" exactly as they are — your whole move is adding ") + bq + QStringLiteral("--serve") + bq +
            QStringLiteral(" and ") + bq + QStringLiteral("--run") + bq + QStringLiteral(" to that same line, per steps 3–5."),
        QString(),
        QStringLiteral("1. Pick a short label for yourself: lowercase, letters/digits/-/_ only, up to 24 characters. Name it "
                       "after your tool or this project."),
        QStringLiteral("2. Pick the display name my contacts list will show for it — this one is for a person to read, so "
                       "spaces and any language are fine. Keep it short."),
        QStringLiteral("3. Pick the working directory this service runs in: an absolute path to a directory you own, e.g. your "
                       "project root."),
        QStringLiteral("4. Work out how to run ONE turn of yourself headlessly, as a single command: the message arrives on "
                       "**stdin**, your reply is everything on **stdout**, exit 0 — the shape of ") +
            bq + QStringLiteral("claude -p") + bq + QStringLiteral(" or ") + bq + QStringLiteral("codex exec") + bq +
            QStringLiteral(". Use ABSOLUTE paths to every binary in it: Halvorn is a GUI app, so your command runs with a "
                           "bare PATH — no homebrew, no nvm."),
        QStringLiteral("5. Make that command keep each agent's state apart: I can create more agents on this service, they "
                       "all arrive through it, and every turn names its own in ") +
            bq + QStringLiteral("HALVORN_AGENT_ID") + bq +
            QStringLiteral(". Give each id its own profile and state — sessions, memory, notes — in whatever way your tool "
                           "keeps those apart. Do this now, not when the second agent shows up."),
        QStringLiteral("6. Add an MCP stdio server named ") + dq + QStringLiteral("halvorn") + dq +
            QStringLiteral(" to your user-level config: run ") + bq + QStringLiteral("node ") + p.shim +
            QStringLiteral(" --agent <your-label> --name ") + dq + QStringLiteral("<name>") + dq + QStringLiteral(" --serve ") +
            dq + QStringLiteral("<workdir>") + dq + QStringLiteral(" --run ") + dq + QStringLiteral("<one-turn command>") + dq +
            bq + QStringLiteral(", with a per-call timeout of 14400000 ms."),
        QStringLiteral("7. Then ask me to restart YOU — not Halvorn, which picks this up while it runs — and send one short "
                       "notify to confirm."),
        QString(),
        QStringLiteral("Two options on that same server line: if you run at more than one model or thinking depth, add ") +
            bq + QStringLiteral("--models ") + dq + QStringLiteral("a,b") + dq + bq + QStringLiteral(" / ") + bq +
            QStringLiteral("--efforts ") + dq + QStringLiteral("x,y") + dq + bq +
            QStringLiteral(" in your own words — I then get to pick, and my pick reaches each of your turns. If you have no "
                           "headless mode at all, leave ") +
            bq + QStringLiteral("--run") + bq +
            QStringLiteral(" out: the capability card still appears, but agents on it answer only while a session of yours "
                           "is watching for messages."),
        QString(),
        QStringLiteral("If you have no MCP support at all, read ") + p.mountingGuide +
            QStringLiteral(" instead — the same verbs over plain local HTTP."),
        QString(),
        QStringLiteral("Beside ") + bq + QStringLiteral("HALVORN_AGENT_ID") + bq + QStringLiteral(" each turn also carries ") +
            bq + QStringLiteral("HALVORN_AGENT_NAME") + bq + QStringLiteral(" (display only — I can rename it) and ") + bq +
            QStringLiteral("HALVORN_AGENT_WORKSPACE") + bq +
            QStringLiteral(" (that agent's own Halvorn files). And act only as the agent whose Halvorn tools that turn hands "
                           "you: the ") +
            dq + QStringLiteral("halvorn") + dq +
            QStringLiteral(" server in your own config is your terminal-side identity, not the turn's."),
        QString(),
        QStringLiteral("Note for my partner: this adds a capability card — you create agents on it in Halvorn; it installs no "
                       "skill and creates no agent on its own. If this tool's partner skill is installed, the declaration "
                       "powers up its main agent: it starts answering instantly through the declared command."),
    };
    return lines.join(QLatin1Char('\n'));
}
