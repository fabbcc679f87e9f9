/*
 * Creates, refreshes and reads the text files of an agent's halvorn folder. Files the application
 * owns are rewritten whenever their text differs; files the owner edits are created once and then
 * change only through explicit writes. ensureScaffold moves an old folder first and then fills in
 * what is missing. Reads tell a missing file, which gives a default or none, from an unreadable
 * one, which throws. Schedule edits that build on the current text run one after another on a
 * chain kept per folder.
 */
#include "app/features/local_agents/logic/halvorn_dir.h"

#include "app/features/local_agents/logic/connection/permission_policy.h"

#include "platform/async/serial_chain.h"
#include "platform/json/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <map>
#include <memory>
#include <stdexcept>

namespace {

QString halvornJoin(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

void writeHalvornFile(const QString& path, const QString& text)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create the folder " + dir.toStdString());
    // QSaveFile writes to a temporary file and replaces the target at commit. A failed open, a
    // short write or a failed commit therefore throws and leaves the old file whole.
    QSaveFile out(path);
    const QByteArray bytes = text.toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + out.errorString().toStdString());
}

std::optional<QString> readHalvornFile(const QString& path)
{
    // A missing file answers none, which callers turn into a default. One that exists but cannot
    // be opened throws, so its content is not mistaken for absent and replaced by a template.
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    return QString::fromUtf8(file.readAll());
}

void refreshHalvornFile(const QString& path, const QString& wanted)
{
    // An equal file is not touched and keeps its modification time; any difference, an owner's
    // edit included, is overwritten.
    if (QFile::exists(path) && readHalvornFile(path) == wanted) return;
    writeHalvornFile(path, wanted);
}

void createHalvornFileOnce(const QString& path, const QString& text)
{
    // An empty file counts as existing too, so an owner who cleared it does not get the template
    // back.
    if (QFileInfo::exists(path)) return;
    writeHalvornFile(path, text);
}

QString halvornLines(std::initializer_list<const char*> lines)
{
    QString out;
    for (const char* line : lines) out += QString::fromUtf8(line) + u'\n';
    return out;
}

} // namespace

QString HalvornDir::pathFor(const QString& agentFolder)
{
    return halvornJoin(agentFolder, QStringLiteral("halvorn"));
}

QString HalvornDir::legacyPathFor(const QString& agentFolder)
{
    return halvornJoin(agentFolder, QStringLiteral(".halvorn"));
}

QString HalvornDir::personaPath(const QString& agentFolder)
{
    return halvornJoin(pathFor(agentFolder), QStringLiteral("agent.md"));
}

QString HalvornDir::schedulePath(const QString& agentFolder)
{
    return halvornJoin(pathFor(agentFolder), QStringLiteral("schedule.md"));
}

const QString& HalvornDir::personaTemplate()
{
    // Files made from this text stay as they are when it changes. Lines dropped or reworded here
    // would then be unknown to templateLines, and an untouched older file could pass for a written
    // persona, unless the former text is kept in that set as legacyPersonaTemplate is.
    static const QString text = halvornLines({
        "# Agent",
        "",
        "<!-- Appended to this agent's system prompt. Write who it is and how it works.",
        "     Lives with this folder \u2014 the agent goes where the folder goes. -->",
        "",
        "## Who I am",
        "",
        "(e.g. A patient research assistant. I know this project and the people in it.)",
        "",
        "## How I work",
        "",
        "- (e.g. Answer from what's in the files, not from memory.)",
        "- (e.g. Ask before doing anything that can't be undone.)",
    });
    return text;
}

const QString& HalvornDir::legacyPersonaTemplate()
{
    // ensureScaffold does not write this text. It is needed by templateLines, so that a persona
    // file still holding it counts as not written yet.
    static const QString text = halvornLines({
        "# 这个项目的 Agent",
        "",
        "> 这个文件会被追加进 agent 的 system prompt。它是**这个项目**的 agent 人设与工作方式，",
        "> 跟着仓库走 —— 同事 clone 下来得到同一个 agent。凭据不在这里（在 Halvorn 自己的",
        "> 应用支持目录），这个目录可以安全提交。",
        "",
        "## 我是谁",
        "",
        "（写这个 agent 在本项目里的角色。例：我是这个仓库的常驻工程师，熟悉它的架构和历史。）",
        "",
        "## 怎么工作",
        "",
        "- （例：回答代码问题前先看实际代码，不要凭印象。）",
        "- （例：改动前先说影响面。）",
        "",
        "## 边界",
        "",
        "- （例：不要直接推送到远端；改完让我 review。）",
    });
    return text;
}

const QString& HalvornDir::manifestText()
{
    // refreshHalvornFile compares the whole text, so any change here, not just a new version,
    // rewrites the manifest at a folder's next ensureScaffold.
    static const QString text = [] {
        const Json manifest = {{"name", "halvorn"},
                               {"description", "Platform conventions and capability boundaries for running this project "
                                               "as a Halvorn agent. Generated and maintained by Halvorn."},
                               {"version", "1.0.0"}};
        return QString::fromStdString(manifest.dump(2)) + u'\n';
    }();
    return text;
}

const QString& HalvornDir::gitignoreText()
{
    // The file lies inside halvorn, so the pattern "memory/" covers halvorn/memory. Being created
    // once, it passes on a change made here only to folders that have no ignore file yet.
    static const QString text = halvornLines({
        "# Halvorn agent 的记忆：关于具体人的笔记 + 逐字对话原文 + 收发过的文件。",
        "# 默认不进版本库。想提交就删掉下面这行（这份文件我们只创建一次，之后不再改）。",
        "memory/",
    });
    return text;
}

const QString& HalvornDir::readmeText()
{
    // The last two literals have no comma between them and form one line of the file.
    static const QString text = halvornLines({
        "# halvorn/",
        "",
        "这个目录是本项目作为 Halvorn agent 运行时的可版本化配置，由 Halvorn 桌面应用生成。",
        "",
        "它是一个普通的、看得见的目录，因为里面放的是你的资产：agent 的人设，以及 agent 在工作中积累的记忆。",
        "",
        "| 路径 | 归谁 | 更新方式 |",
        "|---|---|---|",
        "| `agent.md` | 你 | 只创建一次，之后从不改写 |",
        "| `memory/owner.md`、`users/`、`groups/` | 你和 agent | 由 agent 维护 |",
        "| `memory/conversations/` | 应用 | 逐字对话原文与收发的文件，每一轮追加 |",
        "| `skills/halvorn-*` | 应用 | 每次启动刷新到当前版本 |",
        "| `skills/` 下的其他名字 | 你 | 从不触碰 |",
        "",
        "平台技能会被刷新，因为它们描述的是应用当前的能力；改了也会被覆盖，想加自己的技能请换个名字。",
        "",
        "删除 `memory/conversations/` 会让 agent 真的忘掉这些对话。",
        "",
        "这里不存放任何凭据，但 `memory/` 里有关于具体人的私人笔记和逐字聊天记录，所以生成的 `.gitignore` 默认把它排除在版本库之外"
        "（这份文件只创建一次；删掉其中那一行就能提交记忆）。",
    });
    return text;
}

const QSet<QString>& HalvornDir::templateLines()
{
    // Lines of both templates share one set, so their order and repetition do not matter to
    // isTemplateOnly. They are stored trimmed because that method looks them up trimmed, which
    // also makes indentation and a trailing carriage return irrelevant.
    static const QSet<QString> lines = [] {
        QSet<QString> set;
        for (const QString* text : {&personaTemplate(), &legacyPersonaTemplate()})
            for (const QString& line : text->split(u'\n')) {
                const QString t = line.trimmed();
                if (!t.isEmpty()) set.insert(t);
            }
        return set;
    }();
    return lines;
}

void HalvornDir::migrateLegacy(const QString& agentFolder)
{
    const QString legacy = legacyPathFor(agentFolder), current = pathFor(agentFolder);
    // With both folders present the old one is left alone, so nothing in the current one is
    // replaced.
    if (QFileInfo::exists(legacy) && !QFileInfo::exists(current)) QDir().rename(legacy, current);
}

// The folder is taken by value because a coroutine would otherwise hold only a reference that may
// outlive the caller's string.
Task<void> HalvornDir::ensureScaffold(QString agentFolder)
{
    // This has to come first: the writes below create the current folder, after which
    // migrateLegacy would no longer move the old one.
    migrateLegacy(agentFolder);
    const QString root = pathFor(agentFolder);
    refreshHalvornFile(halvornJoin(root, QStringLiteral(".claude-plugin/plugin.json")), manifestText());
    for (const Skill& skill : skills())
        refreshHalvornFile(halvornJoin(root, QStringLiteral("skills/") + skill.name + QStringLiteral("/SKILL.md")), skill.text);
    // From here on existing files stay as they are, since the owner may have edited them.
    createHalvornFileOnce(personaPath(agentFolder), personaTemplate());
    createHalvornFileOnce(schedulePath(agentFolder), AgentSchedule::templateText());
    createHalvornFileOnce(halvornJoin(root, QStringLiteral("README.md")), readmeText());
    createHalvornFileOnce(halvornJoin(root, QStringLiteral(".gitignore")), gitignoreText());
    for (const char* folder : {"memory/users", "memory/groups", "memory/conversations"}) {
        const QString path = halvornJoin(root, QString::fromLatin1(folder));
        if (!QDir().mkpath(path)) throw std::runtime_error("cannot create the folder " + path.toStdString());
    }
    co_return;
}

// Answers whether a persona holds nothing but template lines, blank lines, empty bullets and
// bracketed hints. The first other line settles it. "- (e.g. Be kind.)" loses its dash, then
// starts with a bracket and is skipped; "- Be kind." loses its dash and returns false. Text
// without any line of its own, the empty text included, returns true.
bool HalvornDir::isTemplateOnly(const QString& text)
{
    const QSet<QString>& known = templateLines();
    for (const QString& raw : text.split(u'\n')) {
        QString line = raw.trimmed();
        // The lookup comes before the dash is cut off, because template bullets are stored with
        // their dash.
        if (line.isEmpty() || known.contains(line)) continue;
        if (line.startsWith(u'-')) {
            line = line.mid(1).trimmed();
            if (line.isEmpty()) continue;
        }
        // Both the full-width and the ASCII bracket mark a hint, as the two templates use one
        // each; a line the owner starts with a bracket is passed over as well.
        if (line.startsWith(u'\uFF08') || line.startsWith(u'(')) continue;
        return false;
    }
    return true;
}

std::optional<QString> HalvornDir::readPersona(const QString& agentFolder)
{
    const std::optional<QString> text = readHalvornFile(personaPath(agentFolder));
    if (!text || isTemplateOnly(*text)) return std::nullopt;
    return text->trimmed();
}

QString HalvornDir::readPersonaSource(const QString& agentFolder)
{
    // Unlike readPersona, this returns the file untrimmed and even when it holds only template
    // text.
    return readHalvornFile(personaPath(agentFolder)).value_or(personaTemplate());
}

void HalvornDir::writePersona(const QString& agentFolder, const QString& text)
{
    writeHalvornFile(personaPath(agentFolder), text);
}

QString HalvornDir::readScheduleSource(const QString& agentFolder)
{
    return readHalvornFile(schedulePath(agentFolder)).value_or(AgentSchedule::templateText());
}

AgentSchedule HalvornDir::readSchedule(const QString& agentFolder)
{
    return AgentSchedule::parse(readScheduleSource(agentFolder));
}

void HalvornDir::writeSchedule(const QString& agentFolder, const QString& text)
{
    // Writes at once, without scheduleChain. An edit that builds on the present schedule belongs
    // in updateSchedule, where no other queued edit can come between its read and its write.
    writeHalvornFile(schedulePath(agentFolder), text);
}

SerialChain& HalvornDir::scheduleChain(const QString& agentFolder)
{
    static std::map<QString, std::unique_ptr<SerialChain>> chains;
    // The absolute, cleaned path is the key, so "/w/a/" and "/w/x/../a" get the same chain. Two
    // chains for one folder would let their edits overlap. Entries are not removed, which keeps
    // the returned reference valid.
    std::unique_ptr<SerialChain>& chain = chains[QDir::cleanPath(QDir(agentFolder).absolutePath())];
    if (!chain) chain = std::make_unique<SerialChain>();
    return *chain;
}

Task<AgentSchedule> HalvornDir::updateSchedule(QString agentFolder,
                                               std::function<std::optional<AgentSchedule>(AgentSchedule)> change)
{
    auto step = [agentFolder, change = std::move(change)]() -> Task<AgentSchedule> {
        // The read happens inside the queued step, not before queueing, so the change sees what
        // earlier steps wrote.
        AgentSchedule current = readSchedule(agentFolder);
        std::optional<AgentSchedule> next = change(current);
        if (!next) co_return current;
        writeSchedule(agentFolder, next->render());
        co_return *next;
    };
    // A coroutine lambda reads its captures from the closure, not from its own frame. Awaiting the
    // task here, instead of returning it, keeps step and its captures alive until the result is
    // in.
    Task<AgentSchedule> queued = scheduleChain(agentFolder).run(step);
    co_return co_await queued;
}

QString HalvornDir::permissionsPath(const QString& agentFolder)
{
    return halvornJoin(pathFor(agentFolder), QStringLiteral("permissions.md"));
}

QSet<QString> HalvornDir::readPermissions(const QString& agentFolder)
{
    const std::optional<QString> text = readHalvornFile(permissionsPath(agentFolder));
    return text ? parsePermissionsFile(*text) : QSet<QString>();
}

void HalvornDir::addPermission(const QString& agentFolder, const QString& grant)
{
    QSet<QString> grants = readPermissions(agentFolder);
    if (grants.contains(grant)) return;
    grants.insert(grant);
    // The file is rendered from the set alone, so text in the old file that parsePermissionsFile
    // did not return as a grant is not carried over.
    writeHalvornFile(permissionsPath(agentFolder), renderPermissionsFile(grants));
}
