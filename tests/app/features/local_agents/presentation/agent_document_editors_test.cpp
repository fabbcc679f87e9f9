// The persona and schedule editors: documents under the workspace root, the template only for
// a missing file, and a file that cannot be read is never saved over.
#include "app/features/local_agents/logic/agent_schedule.h"
#include "app/features/local_agents/logic/halvorn_dir.h"
#include "app/features/local_agents/presentation/agent_document_editors.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>

using testsupport::runTask;

namespace {

QString fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST_F(LocalAgentsTabFixture, AScheduleIsSavedWholeUnderTheWorkspaceRoot)
{
    LocalAgentBinding b;
    b.workdir = dir.file("work");
    b.workspaceRoot = dir.file("root");
    EXPECT_EQ(localAgentFolderOf(b), dir.file("root"));
    auto* page = new LocalAgentDocumentEditorPage(*scope, LocalAgentDocumentKind::schedule, localAgentFolderOf(b));
    host(page);
    EXPECT_EQ(page->document().text, AgentSchedule::templateText()) << "a missing file opens on the template";
    runTask(page->save("# Mine\n- 09:00 stand-up\n"));
    EXPECT_EQ(fileText(HalvornDir::schedulePath(dir.file("root"))), "# Mine\n- 09:00 stand-up\n");
    EXPECT_FALSE(QFileInfo::exists(HalvornDir::schedulePath(dir.file("work"))));
}

TEST_F(LocalAgentsTabFixture, AnUnreadableDocumentIsShownAsAnErrorAndNeverOverwritten)
{
    const QString folder = dir.file("agent");
    const QString path = HalvornDir::personaPath(folder);
    QDir().mkpath(QFileInfo(path).path());
    // A folder where the file should be cannot be read as one.
    QDir().mkpath(path);
    auto* page = new LocalAgentDocumentEditorPage(*scope, LocalAgentDocumentKind::persona, folder);
    host(page);
    EXPECT_EQ(page->document().text, std::nullopt);
    EXPECT_TRUE(page->document().readError.has_value());
    EXPECT_FALSE(page->canSave());
    EXPECT_THROW(runTask(page->save("new persona")), std::runtime_error);
    EXPECT_TRUE(QFileInfo(path).isDir()) << "nothing was written over it";
}
