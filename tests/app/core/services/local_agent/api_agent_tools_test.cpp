// The model-service agent's own tools over a real temporary project, inbox and links.

#include "app/core/services/local_agent/api_agent_tools.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::TempDir;

namespace {

// Json takes std::string but not QString, so paths built with Qt pass through here as UTF-8.
std::string u8(const QString& s)
{
    return s.toStdString();
}

struct Outcome {
    bool ok = false;
    QString text;
};

class ApiToolsTest : public ::testing::Test {
protected:
    TempDir project;
    TempDir inbox;
    TempDir outside;

    // A new toolset for each call means that nothing but the files on disk carries over from one
    // call to the next.
    ApiAgentToolset tools() const { return ApiAgentToolset(project.path(), inbox.path()); }

    // Turns a refusal into an Outcome, so text holds either the tool's answer or the refusal's
    // message and both compare the same way. An exception of another type passes through and fails
    // the test.
    Outcome call(const QString& name, const Json& args) const
    {
        try {
            return {true, tools().invokeNow(name, args)};
        } catch (const ApiToolRefusal& e) {
            return {false, e.message()};
        }
    }

    // Returns void because ASSERT_TRUE needs that. A failed open leaves put() but not the calling
    // test, which goes on without the file.
    static void put(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(bytes);
    }
    QString inProject(const QString& rel) const { return project.path() + "/" + rel; }
    // The marker keeps a missing file apart from an empty one.
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Sorted because the order in which a folder is read is not fixed. Blank lines are dropped, so
    // a note set off by them still counts as one line.
    QStringList listing(const Json& args) const
    {
        QStringList lines = call("list_project_files", args).text.split('\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    }
};

const QString kRefusedOutside = "Refused: outside your allowed directories. You can read inside the bound project "
                                "directory and the files people sent you, nothing above them.";
const QString kRefusedSecret = "Refused: this looks like a credential file. Halvorn never reads secrets into a model "
                               "context. Ask the owner to paste any value you actually need.";
const QString kRefusedMemory = "Refused: memory paths stay under halvorn/memory/. Use a relative path like "
                               "users/usr_123.md or groups/cnv_456.md.";

TEST_F(ApiToolsTest, DeclaresTheEightToolsInOrderWithTheirSchemas)
{
    QStringList names;
    for (const McpToolSpec& s : ApiAgentToolset::declarations()) names << s.name;
    EXPECT_EQ(names, (QStringList{"memory_read", "memory_write", "memory_edit", "memory_search", "read_project_file",
                                  "list_project_files", "grep_project", "save_attachment"}));
    const auto& d = ApiAgentToolset::declarations();
    // Comparing the dumped text pins the key order as well: "type" comes before "properties", so
    // Json must keep keys as they were inserted rather than sort them.
    EXPECT_EQ(d[1].inputSchema.dump(),
              R"({"type":"object","properties":{"path":{"type":"string","description":"e.g. users/usr_abc123.md"},)"
              R"("content":{"type":"string","description":"full Markdown body"}},"required":["path","content"]})");
    // Both arguments are optional, so the schema has no "required" list, unlike that of
    // memory_write.
    EXPECT_EQ(d[5].inputSchema.dump(),
              R"({"type":"object","properties":{"path":{"type":"string","description":"relative subdirectory; omit for )"
              R"(the project root"},"recursive":{"type":"boolean"}}})");
    EXPECT_TRUE(d[0].description.startsWith("Read one of your long-term memory files. Do this BEFORE answering"));
    EXPECT_TRUE(d[7].description.endsWith("and the destination is always inside the project."));
    EXPECT_TRUE(ApiAgentToolset::handles("grep_project"));
    EXPECT_FALSE(ApiAgentToolset::handles("send_message"));
    EXPECT_EQ(call("rm_rf", Json::object()).text, "unknown tool: rm_rf");
}

TEST_F(ApiToolsTest, MemoryFilesAreWrittenReadEditedAndSearched)
{
    // The count covers the line break too: 10 characters, 1 for the break and 13 more make 24.
    Outcome saved = call("memory_write", {{"path", "users/usr_1.md"}, {"content", "Likes tea.\nWorks on aaa."}});
    EXPECT_EQ(saved.text, "Saved users/usr_1.md (24 characters).");
    EXPECT_EQ(readAll(inProject("halvorn/memory/users/usr_1.md")), "Likes tea.\nWorks on aaa.");
    EXPECT_EQ(call("memory_read", {{"path", "users/usr_1.md"}}).text, "Likes tea.\nWorks on aaa.");
    EXPECT_TRUE(call("memory_read", {{"path", "users/usr_2.md"}}).text.startsWith(
        "No memory file at users/usr_2.md yet — you have not recorded anything there."));

    // "aa" in "aaa" occurs once (overlaps do not count) and the first occurrence is replaced.
    EXPECT_EQ(call("memory_edit", {{"path", "users/usr_1.md"}, {"old_text", "aa"}, {"new_text", "b"}}).text,
              "Updated users/usr_1.md.");
    EXPECT_EQ(readAll(inProject("halvorn/memory/users/usr_1.md")), "Likes tea.\nWorks on ba.");
    // "tea" stands here twice, so the edit is refused instead of a place being picked.
    call("memory_write", {{"path", "owner.md"}, {"content", "tea tea"}});
    Outcome twice = call("memory_edit", {{"path", "owner.md"}, {"old_text", "tea"}, {"new_text", "x"}});
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.text, "That text appears more than once in owner.md — include enough surrounding context to make it unique.");
    EXPECT_EQ(call("memory_edit", {{"path", "owner.md"}, {"old_text", ""}, {"new_text", "x"}}).text,
              "old_text must not be empty — use memory_write to create or replace a whole file.");
    EXPECT_EQ(call("memory_edit", {{"path", "none.md"}, {"old_text", "a"}, {"new_text", "x"}}).text,
              "No memory file at none.md. Use memory_write to create it.");
    EXPECT_EQ(call("memory_edit", {{"path", "owner.md"}, {"old_text", "cake"}, {"new_text", "x"}}).text,
              "That exact text is not in owner.md. Read the file and match it verbatim, including whitespace.");

    // Put there directly, in the very case of the query, so its absence from the result shows that
    // conversations are left out of the search and not that the match failed. "Likes tea." is
    // found although its case differs.
    put(inProject("halvorn/memory/conversations/c1.md"), "TEA in a transcript");
    Outcome found = call("memory_search", {{"query", "TEA"}});
    EXPECT_TRUE(found.text.contains("## users/usr_1.md\n  Likes tea.\n")) << found.text.toStdString();
    EXPECT_TRUE(found.text.contains("## owner.md\n  tea tea\n"));
    EXPECT_FALSE(found.text.contains("transcript"));
    EXPECT_EQ(call("memory_search", {{"query", "coffee"}}).text, "No memory mentions \"coffee\".");
    EXPECT_EQ(call("memory_search", {{"query", "  "}}).text, "query must not be empty.");
}

TEST_F(ApiToolsTest, MemoryPathsStayUnderTheMemoryRootAlsoThroughLinks)
{
    // Two steps up from halvorn/memory is the project root, so this path stays inside the project
    // and is still refused: the memory root is the limit.
    EXPECT_EQ(call("memory_write", {{"path", "../../escape.md"}, {"content", "x"}}).text, kRefusedMemory);
    EXPECT_FALSE(QFileInfo::exists(inProject("escape.md")));
    EXPECT_EQ(call("memory_write", {{"path", u8(outside.file("abs.md"))}, {"content", "x"}}).text, kRefusedMemory);

    // A folder of the (untrusted) project linked elsewhere, and a final name that is a dangling link.
    QDir().mkpath(inProject("halvorn/memory"));
    ASSERT_TRUE(QFile::link(outside.path(), inProject("halvorn/memory/users")));
    // The target does not exist, so a plain existence check would report a free name, and writing
    // through the link would create the file outside.
    ASSERT_TRUE(QFile::link(outside.file("planted.md"), inProject("halvorn/memory/owner.md")));
    EXPECT_EQ(call("memory_write", {{"path", "users/new.md"}, {"content", "x"}}).text, kRefusedMemory);
    EXPECT_EQ(call("memory_write", {{"path", "owner.md"}, {"content", "x"}}).text, kRefusedMemory);
    EXPECT_EQ(call("memory_read", {{"path", "users/anything.md"}}).text, kRefusedMemory);
    // The messages alone would not show a write made before the refusal; the empty folder does.
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(ApiToolsTest, ReadsStayInTheProjectAndTheInboxAndNeverTouchCredentials)
{
    put(inProject("src/main.cpp"), "int main() {}\n");
    put(outside.file("secret.txt"), "top secret");
    put(inbox.file("photo.txt"), "sent to you");
    ASSERT_TRUE(QFile::link(outside.file("secret.txt"), inProject("src/link.txt")));

    EXPECT_EQ(call("read_project_file", {{"path", "src/main.cpp"}}).text, "int main() {}\n");
    // Absolute paths are allowed as long as they end up in the project or the inbox.
    EXPECT_EQ(call("read_project_file", {{"path", u8(inProject("src/main.cpp"))}}).text, "int main() {}\n");
    EXPECT_EQ(call("read_project_file", {{"path", u8(inbox.file("photo.txt"))}}).text, "sent to you");
    // Four ways out: up and over to another folder, an absolute path, a link that lies inside the
    // project, and a system file. The link shows that the resolved target counts, not the path as
    // written.
    for (const QString& escape : {QString("../") + QFileInfo(outside.path()).fileName() + "/secret.txt",
                                  outside.file("secret.txt"), QString("src/link.txt"), QString("/etc/hostname")})
        EXPECT_EQ(call("read_project_file", {{"path", u8(escape)}}).text, kRefusedOutside) << escape.toStdString();
    // Inside the project a missing file is reported as missing, not as a refusal.
    EXPECT_EQ(call("read_project_file", {{"path", "src/none.cpp"}}).text, "No file at src/none.cpp.");

    // Whole names, beginnings and endings are covered, and "server.PEM" shows that case does not
    // matter. All seven go into one folder, which gives the 7 in the listing below.
    for (const char* name : {".env.production", "prod.env", "id_rsa", "server.PEM", "gcp-key.json", ".env", "credentials"}) {
        put(inProject(QString("deep/") + name), "KEY=1");
        EXPECT_EQ(call("read_project_file", {{"path", u8(QString("deep/") + name)}}).text, kRefusedSecret) << name;
    }
    EXPECT_EQ(listing({{"path", "deep"}}),
              QStringList{"(7 credential-like file(s) exist here but are not listed and cannot be read — Halvorn never "
                          "puts secrets into a model context. They ARE present; do not report the directory as lacking "
                          "them.)"});
}

TEST_F(ApiToolsTest, ReadLimitsAndNonText)
{
    // One byte past the limit is enough to be turned away; the extra byte does not show in the
    // size given in KB.
    put(inProject("big.txt"), QByteArray(ApiAgentToolset::kMaxFileBytes + 1, 'a'));
    EXPECT_EQ(call("read_project_file", {{"path", "big.txt"}}).text,
              "That file is 2048 KB, too large to read in one turn. Use grep_project to find the part you need.");
    put(inProject("long.txt"), QByteArray(20'001, 'b'));
    EXPECT_EQ(call("read_project_file", {{"path", "long.txt"}}).text,
              QString(20'000, 'b') + "\n… truncated at 20000 characters.");
    // The length is passed because the zero byte would otherwise end the array early. The literal
    // is split because b, a and d are hex digits and would be read as part of the \x00 escape.
    put(inProject("blob.bin"), QByteArray("\xff\xfe\x00" "bad", 6));
    EXPECT_EQ(call("read_project_file", {{"path", "blob.bin"}}).text,
              "That file is not text (or is not UTF-8), so there is nothing readable to return. Say so rather than "
              "guessing at its contents.");
}

TEST_F(ApiToolsTest, ListingFollowsTheIgnoreRules)
{
    // "out/" hides that folder at any depth. "/docs" hides the entry docs/ at the root, but
    // docs/readme.md is still listed, and so is sub/docs/. "!keep.log" does not bring back a file
    // hidden by "*.log". node_modules is left out although no rule names it.
    put(inProject(".gitignore"), "# comment\nout/\n/docs\n*.log\n!keep.log\n");
    for (const char* f : {"out/a.txt", "sub/out/b.txt", "docs/readme.md", "sub/docs/x.md", "app.log", "sub/deep/keep.log",
                          "node_modules/m.js", "src/ok.cpp"})
        put(inProject(f), "x");
    EXPECT_EQ(listing({{"recursive", true}}),
              (QStringList{".gitignore", "docs/readme.md", "src/", "src/ok.cpp", "sub/", "sub/deep/", "sub/docs/",
                           "sub/docs/x.md"}));
    // Only the JSON value true lists recursively.
    EXPECT_EQ(listing({{"recursive", "true"}}), (QStringList{".gitignore", "src/", "sub/"}));
    EXPECT_EQ(call("list_project_files", {{"path", "nowhere"}}).text, "No directory at nowhere");
    // An existing folder with nothing to show gets an answer of its own, distinct from the one for
    // a missing folder.
    QDir().mkpath(inProject("empty"));
    EXPECT_EQ(call("list_project_files", {{"path", "empty"}}).text, "Empty (or everything in it is ignored).");
}

TEST_F(ApiToolsTest, ListingStopsAfterThreeHundredEntries)
{
    // Exactly 300 entries fit without a note; the 301st, added below, brings it.
    for (int i = 0; i < 300; ++i) put(inProject(QString("many/f%1").arg(i)), "x");
    const QString stop = "… stopped at 300 entries. There are more; list a subdirectory to see them.";
    EXPECT_FALSE(call("list_project_files", {{"path", "many"}}).text.contains(stop));
    put(inProject("many/f300"), "x");
    const QString cut = call("list_project_files", {{"path", "many"}}).text;
    EXPECT_TRUE(cut.endsWith("\n\n" + stop + "\n"));
    // 299 breaks between the entries, two before the note and one after it make 302, so all 300
    // entries are still there.
    EXPECT_EQ(cut.count('\n'), 300 + 2);
}

TEST_F(ApiToolsTest, GrepReportsBoundedMatches)
{
    put(inProject("a.txt"), "alpha\nBETA beta\r\nnon\rbeta " + QByteArray(1000, 'z') + "\n");
    // Holds the pattern but is not valid UTF-8. This file and the oversized one after it are
    // passed over without a word in the result.
    put(inProject("skip.log.bin"), QByteArray("\xff beta", 6));
    put(inProject("big.txt"), QByteArray(ApiAgentToolset::kMaxFileBytes + 1, 'b') + "beta");
    Outcome r = call("grep_project", {{"pattern", "beta"}});
    EXPECT_EQ(r.text, "## a.txt\n  2: BETA beta\n  4: beta " + QString(295, 'z') + "\n… truncated at 300 characters.\n");

    QByteArray many;
    for (int i = 0; i < 25; ++i) many += "hit\n";
    put(inProject("sub/many.txt"), many);
    // With a path given, headings are relative to that folder: "many.txt", not "sub/many.txt". Of
    // the 25 hits, 20 are shown and a note stands for the rest.
    const QString inSub = call("grep_project", {{"pattern", "hit"}, {"path", "sub"}}).text;
    EXPECT_TRUE(inSub.startsWith("## many.txt\n  1: hit\n"));
    EXPECT_TRUE(inSub.endsWith("  20: hit\n  … more matches in this file (showing first 20)\n"));

    EXPECT_EQ(call("grep_project", {{"pattern", "gamma"}}).text, "No matches for /gamma/.");
    EXPECT_EQ(call("grep_project", {{"pattern", " "}}).text, "pattern must not be empty.");
    EXPECT_TRUE(call("grep_project", {{"pattern", "(unclosed"}}).text.startsWith("That is not a valid regular expression: "));
}

TEST_F(ApiToolsTest, GrepStopsAfterFortyFiles)
{
    // One file more than the limit, so 40 headings appear and the note must follow.
    for (int i = 0; i < 41; ++i) put(inProject(QString("f/%1.txt").arg(i)), "needle");
    const QString r = call("grep_project", {{"pattern", "needle"}}).text;
    EXPECT_EQ(r.count("## "), 40);
    EXPECT_TRUE(r.endsWith("\n\n⚠️ Results truncated at 40 files. There are more matches than this — narrow the pattern "
                           "or pass a subdirectory before concluding anything about totals.\n"));
}

TEST_F(ApiToolsTest, GrepStopsOnceTheTextPassesItsLimit)
{
    QByteArray lines;
    // Each line is longer than 300 characters and gets cut, so a file adds over 6000 characters
    // and the limit of 24000 is passed in the fourth. The ten files are well under the limit of
    // 40, so the text length is what stops the search.
    for (int i = 0; i < 20; ++i) lines += "hit " + QByteArray(400, 'x') + "\n";
    for (int i = 0; i < 10; ++i) put(inProject(QString("g/%1.txt").arg(i)), lines);
    const QString r = call("grep_project", {{"pattern", "hit"}}).text;
    // The note comes on top of the 24000 characters and is not counted among them.
    EXPECT_EQ(r.size(), 24'000 + QString("\n… truncated at 24000 characters.").size());
    EXPECT_TRUE(r.endsWith("\n… truncated at 24000 characters."));
    EXPECT_LT(r.count("## "), 10);
}

TEST_F(ApiToolsTest, GrepWithARunawayPatternFailsClearlyOffTheEventLoop)
{
    // The "!" keeps "$" from matching after the run of a's, so a backtracking engine tries every
    // way to split the run between the two "+", and each further "a" doubles the work. Forty of
    // them would not finish in any useful time.
    put(inProject("trap.txt"), QByteArray(40, 'a') + "!\n");
    try {
        // Goes through invoke(), the asynchronous entry, where the other tests use invokeNow().
        // The temporary toolset lives until runTask() returns, so the task can still use it.
        testsupport::runTask(tools().invoke("grep_project", {{"pattern", "(a+)+$"}}));
        FAIL() << "the runaway pattern finished";
    } catch (const ApiToolRefusal& e) {
        EXPECT_TRUE(e.message().startsWith("That regular expression takes too long to match")) << e.what();
    }
}

TEST_F(ApiToolsTest, SaveAttachmentCopiesIntoTheProjectOnly)
{
    put(inbox.file("doc.pdf"), "pdf bytes");
    put(inProject("taken.txt"), "old");
    // A folder that looks like part of the project but leads out of it, for the "linked/new.txt"
    // case below.
    ASSERT_TRUE(QFile::link(outside.path(), inProject("linked")));
    auto save = [&](const QString& dest) {
        return call("save_attachment", {{"inbox_path", u8(inbox.file("doc.pdf"))}, {"dest_relative", u8(dest)}}).text;
    };
    // Missing parent folders are created on the way.
    EXPECT_EQ(save("a/b/c.txt"), "Saved to a/b/c.txt.");
    EXPECT_EQ(readAll(inProject("a/b/c.txt")), "pdf bytes");
    EXPECT_EQ(save("halvorn/notes.txt"), "Refused: halvorn/ is maintained by Halvorn. Save somewhere else in the project.");
    EXPECT_EQ(save("taken.txt"), "There is already a file at taken.txt. Pick another name — this tool never overwrites.");
    // The message alone would not prove that the old content survived.
    EXPECT_EQ(readAll(inProject("taken.txt")), "old");
    EXPECT_EQ(save("keys/server.pem"), "Refused: that destination name is reserved for credential files.");
    EXPECT_EQ(save("../escape.txt"), "Refused: the destination must be inside the project directory.");
    // As text this path lies inside the project; the link behind "linked" has to be resolved to
    // see that it does not.
    EXPECT_EQ(save("linked/new.txt"), "Refused: the destination must be inside the project directory.");
    EXPECT_EQ(save("  "), "dest_relative must not be empty.");
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    // A bare name is refused although the inbox holds that file: the source has to be given by its
    // full path.
    EXPECT_EQ(call("save_attachment", {{"inbox_path", "doc.pdf"}, {"dest_relative", "x.pdf"}}).text, kRefusedOutside);
    // A path inside the inbox with no file behind it is reported as missing, not as outside.
    EXPECT_TRUE(call("save_attachment", {{"inbox_path", u8(inbox.file("gone.pdf"))}, {"dest_relative", "x.pdf"}})
                    .text.startsWith("No file at " + inbox.file("gone.pdf") + ". Inbox files are recycled"));
}

} // namespace

namespace {

TEST(ApiToolsWithoutProject, AnEmptyProjectRootContainsNothing)
{
    // An empty root is a trap for prefix checks: every absolute path begins with "" followed by
    // "/", so "/etc/hostname" would seem to lie inside the project. Without an inbox there is no
    // second folder that could allow it.
    const ApiAgentToolset tools(QString(), std::nullopt);
    for (const auto& [name, args] : std::vector<std::pair<QString, Json>>{
             {"read_project_file", Json{{"path", "/etc/hostname"}}},
             {"memory_write", Json{{"path", "owner.md"}, {"content", "x"}}}}) {
        try {
            tools.invokeNow(name, args);
            // Records the failure without leaving the loop, so the second tool is still tried.
            ADD_FAILURE() << name.toStdString() << " ran without a project";
        } catch (const ApiToolRefusal& e) {
            EXPECT_TRUE(e.message().startsWith("Refused: ")) << e.what();
        }
    }
}

} // namespace
