/*
 * Checks the halvorn folder that is set up inside a project: which files are created, which are
 * refreshed and which belong to the owner. Each fixture test works in its own temporary directory,
 * calls the HalvornDir functions on it and reads the files back from disk. Setting up is repeated
 * within a test because the interesting rules concern the second run, over files that were edited,
 * deleted or left in the legacy folder. The shipped skill texts are checked separately, without a
 * directory.
 */
#include "app/features/local_agents/logic/halvorn_dir.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with a text that is not
// empty also proves that the file exists.
QString halvornFileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Creates the parent folders and replaces earlier content. A failed ASSERT leaves only this
// helper: the failure is recorded, but the calling test carries on.
void putHalvornFile(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

class HalvornDirTest : public ::testing::Test {
protected:
    QString inside(const QString& name) const { return HalvornDir::pathFor(dir.path()) + "/" + name; }
    testsupport::TempDir dir;
};

} // namespace

TEST_F(HalvornDirTest, TheScaffoldRefreshesOursAndNeverTouchesTheOwners)
{
    // The first run starts from an empty directory, so everything checked below was created by it.
    runTask(HalvornDir::ensureScaffold(dir.path()));
    EXPECT_EQ(halvornFileText(inside(".claude-plugin/plugin.json")),
              "{\n  \"name\": \"halvorn\",\n  \"description\": \"Platform conventions and capability boundaries for running "
              "this project as a Halvorn agent. Generated and maintained by Halvorn.\",\n  \"version\": \"1.0.0\"\n}\n");
    EXPECT_EQ(halvornFileText(inside("schedule.md")), AgentSchedule::templateText());
    EXPECT_EQ(halvornFileText(inside("agent.md")), HalvornDir::personaTemplate());
    EXPECT_TRUE(halvornFileText(inside(".gitignore")).endsWith("memory/\n"));
    EXPECT_TRUE(halvornFileText(inside("README.md")).startsWith("# halvorn/\n"));
    for (const char* folder : {"memory/users", "memory/groups", "memory/conversations"})
        EXPECT_TRUE(QDir(inside(folder)).exists()) << folder;

    // The second run meets two kinds of edits. These four files and my-own are the owner's and
    // must stay; halvorn-core is a shipped skill and must return to its own text.
    for (const char* name : {"agent.md", "schedule.md", "README.md", ".gitignore"}) putHalvornFile(inside(name), "mine");
    putHalvornFile(inside("skills/halvorn-core/SKILL.md"), "edited");
    putHalvornFile(inside("skills/my-own/SKILL.md"), "my skill");
    runTask(HalvornDir::ensureScaffold(dir.path()));
    for (const char* name : {"agent.md", "schedule.md", "README.md", ".gitignore"}) EXPECT_EQ(halvornFileText(inside(name)), "mine");
    EXPECT_EQ(halvornFileText(inside("skills/halvorn-core/SKILL.md")), HalvornDir::skills()[0].text);
    EXPECT_EQ(halvornFileText(inside("skills/my-own/SKILL.md")), "my skill");

    // Keeping the owner's files does not mean remembering a deletion: a file that is gone is
    // created again from the template.
    QFile::remove(inside("schedule.md"));
    runTask(HalvornDir::ensureScaffold(dir.path()));
    EXPECT_EQ(halvornFileText(inside("schedule.md")), AgentSchedule::templateText());
}

TEST_F(HalvornDirTest, TheLegacyFolderMovesOnlyWhenTheNewOneIsAbsent)
{
    putHalvornFile(dir.file(".halvorn/agent.md"), "old persona");
    // The move has to come before the templates are written. Otherwise a new agent.md would
    // already be there and the old persona would not end up in it.
    runTask(HalvornDir::ensureScaffold(dir.path()));
    EXPECT_FALSE(QDir(dir.file(".halvorn")).exists());
    EXPECT_EQ(halvornFileText(inside("agent.md")), "old persona");

    // Now both folders exist. The legacy one is neither merged nor removed, and the current
    // persona wins.
    putHalvornFile(dir.file(".halvorn/agent.md"), "second legacy");
    runTask(HalvornDir::ensureScaffold(dir.path()));
    EXPECT_EQ(halvornFileText(dir.file(".halvorn/agent.md")), "second legacy");
    EXPECT_EQ(halvornFileText(inside("agent.md")), "old persona");
}

TEST(HalvornSkillsTest, FrontMatterVersionsAndHeadings)
{
    // In the order of HalvornDir::skills(), since entries are compared by index. A changed skill
    // version has to be changed here too.
    const std::vector<std::pair<const char*, const char*>> expected{
        {"halvorn-core", "1.4.0"}, {"halvorn-memory", "1.1.0"}, {"halvorn-ask", "1.0.0"}, {"halvorn-zandel", "1.0.0"}};
    const QList<HalvornDir::Skill>& skills = HalvornDir::skills();
    // An ASSERT, because the loop indexes four entries and would run past a shorter list.
    ASSERT_EQ(skills.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QStringList lines = skills[i].text.split('\n');
        EXPECT_EQ(skills[i].name, expected[i].first);
        EXPECT_EQ(lines[0], "---");
        EXPECT_EQ(lines[1], QString("name: ") + expected[i].first);
        EXPECT_EQ(lines[2], QString("version: ") + expected[i].second);
        EXPECT_TRUE(lines[3].startsWith("description: "));
        EXPECT_EQ(lines[4], "---");
    }
    const QString& core = skills[0].text;
    QStringList headings;
    // The space after the marks matters: a title with one mark and headings with four are left out
    // of the 18.
    for (const QString& line : core.split('\n'))
        if (line.startsWith("## ") || line.startsWith("### ")) headings << line;
    EXPECT_EQ(headings.first(), "## When to Use");
    EXPECT_EQ(headings.last(), "## Verification");
    EXPECT_EQ(headings.size(), 18);
    for (const char* fact : {"<halvorn:no-reply/>", "4000", "Halvorn Wake-Up", "Halvorn Moment Activity",
                             "Halvorn Permission Result", "## Halvorn Attachments", "schedule_add", "read_page"})
        EXPECT_TRUE(core.contains(fact)) << fact;
    EXPECT_TRUE(skills[2].text.contains("90 seconds"));
    EXPECT_TRUE(skills[1].text.contains("memory/conversations/"));
}

TEST_F(HalvornDirTest, PersonaOnlyWhenItSaysSomethingOfItsOwn)
{
    // Nothing has been written yet: the persona is absent, while its source falls back to the
    // template so that there is something to edit.
    EXPECT_EQ(HalvornDir::readPersona(dir.path()), std::nullopt);
    EXPECT_EQ(HalvornDir::readPersonaSource(dir.path()), HalvornDir::personaTemplate());
    // Headings, bare dashes and list items wholly in brackets, ASCII or full-width, do not count
    // as the owner's words, and neither does an empty file.
    for (const QString& text : {HalvornDir::personaTemplate(), HalvornDir::legacyPersonaTemplate(), QString("# Agent\n\n## Who I am\n"),
                                QString("- (just a note)\n- （备注）\n-\n"), QString()})
        EXPECT_TRUE(HalvornDir::isTemplateOnly(text)) << text.toStdString();
    EXPECT_FALSE(HalvornDir::isTemplateOnly("- answer in French"));

    HalvornDir::writePersona(dir.path(), HalvornDir::personaTemplate() + "I speak French.\n");
    // The stored text ends with a line break, and reading returns it trimmed.
    EXPECT_EQ(HalvornDir::readPersona(dir.path()), (HalvornDir::personaTemplate() + "I speak French.").trimmed());
}

TEST_F(HalvornDirTest, ScheduleChangesOfOneFolderRunOneAfterAnother)
{
    auto addAt = [this](int minute) {
        return HalvornDir::updateSchedule(dir.path(), [minute](AgentSchedule s) -> std::optional<AgentSchedule> {
            return s.add({minute, ScheduleRepeat::daily, QString("task %1").arg(minute)});
        });
    };
    // Both updates are started before either is awaited. If they overlapped, each would add to the
    // same empty schedule and the later write would leave one entry instead of two.
    Task<AgentSchedule> a = addAt(60);
    Task<AgentSchedule> b = addAt(120);
    runTask(std::move(a));
    EXPECT_EQ(runTask(std::move(b)).entries().size(), 2);
    EXPECT_EQ(HalvornDir::readSchedule(dir.path()).entries().size(), 2);

    const QString before = HalvornDir::readScheduleSource(dir.path());
    // Returning nullopt means no change. The raw source is compared, so even a rewrite with the
    // same entries but different text would show.
    runTask(HalvornDir::updateSchedule(dir.path(), [](AgentSchedule) -> std::optional<AgentSchedule> { return std::nullopt; }));
    EXPECT_EQ(HalvornDir::readScheduleSource(dir.path()), before);
}
