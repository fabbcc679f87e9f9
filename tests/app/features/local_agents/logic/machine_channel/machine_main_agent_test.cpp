// Main agents and declared services: which service id a declaration keeps (a native fallback
// included), undeclared attach ids, and moving the "halvorn" folder once.
#include "app/features/local_agents/logic/machine_channel/machine_main_agent.h"

#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

MachineServiceDeclaration mainAgentDeclared(const QString& scope, const QString& serviceId, const QString& native = {})
{
    MachineServiceDeclaration d;
    d.scope = scope;
    d.serviceId = serviceId;
    d.nativeServiceId = native;
    d.workdir = "/work/" + scope;
    d.conversationId = "cnv_" + scope;
    return d;
}

TEST(MachineMainAgentRules, TheServiceIdOfADeclaration)
{
    const MachineDeclarationList none;
    // The first declaration reuses the main agent's undeclared attach id.
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, false, "machine-channel", {}, none), "machine-channel");
    // Taken by an added service or another scope's declaration: a fresh instance id.
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, false, "machine-channel", {"machine-channel"}, none), "machine-channel#2");
    const MachineDeclarationList other{{"b", mainAgentDeclared("b", "machine-channel")}};
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, false, "machine-channel", {}, other), "machine-channel#2");
    // A main agent on a native host is never reused.
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, false, "claudecode", {}, none), "machine-channel");
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, false, "", {"machine-channel"}, none), "machine-channel#2");
    // An earlier declaration keeps its id; a native host keeps the previous one (or none).
    EXPECT_EQ(declaredServiceIdFor(mainAgentDeclared("a", "machine-channel#3"), false, "machine-channel", {}, none), "machine-channel#3");
    EXPECT_EQ(declaredServiceIdFor(mainAgentDeclared("a", "machine-channel#3"), true, "", {}, none), "machine-channel#3");
    EXPECT_EQ(declaredServiceIdFor(std::nullopt, true, "machine-channel", {}, none), "");
    // A scope that ran natively (empty id) and now falls back to its run command gets a new id.
    const MachineDeclarationList native{{"a", mainAgentDeclared("a", "", "claudecode")}, {"b", mainAgentDeclared("b", "machine-channel")}};
    EXPECT_EQ(declaredServiceIdFor(mainAgentDeclared("a", "", "claudecode"), false, "claudecode", {"claudecode"}, native),
              "machine-channel#2");
}

TEST(MachineMainAgentRules, UndeclaredAttachInstancesAndVocabularies)
{
    const MachineDeclarationList list{{"a", mainAgentDeclared("a", "machine-channel")}, {"b", mainAgentDeclared("b", "", "machine-channel#4")}};
    EXPECT_FALSE(isUndeclaredAttachInstance("machine-channel", list));
    EXPECT_FALSE(isUndeclaredAttachInstance("machine-channel#4", list));
    EXPECT_TRUE(isUndeclaredAttachInstance("machine-channel#2", list));
    EXPECT_FALSE(isUndeclaredAttachInstance("claudecode", list));
    EXPECT_TRUE(sameVocabulary({"a", "b"}, {"a", "b"}));
    EXPECT_FALSE(sameVocabulary({"a", "b"}, {"b", "a"}));
    EXPECT_FALSE(sameVocabulary({"a"}, {"a", "b"}));
}

TEST(MachineMainAgentRules, TheAgentFolderMovesOnce)
{
    testsupport::TempDir dir;
    const QString serve = dir.file("project");
    const QString workspace = dir.file("support/machine_channel/workspaces/agt_1");
    EXPECT_TRUE(migrateMainAgentWorkspace("", workspace));
    EXPECT_TRUE(migrateMainAgentWorkspace(serve, workspace)); // nothing to move
    EXPECT_FALSE(QDir(workspace).exists());

    QDir().mkpath(serve + "/halvorn");
    QFile memory(serve + "/halvorn/memory.md");
    ASSERT_TRUE(memory.open(QIODevice::WriteOnly));
    memory.write("remember this");
    memory.close();
    EXPECT_TRUE(migrateMainAgentWorkspace(serve, workspace));
    EXPECT_TRUE(QFile::exists(workspace + "/halvorn/memory.md"));
    EXPECT_FALSE(QDir(serve + "/halvorn").exists());

    // A workspace that has its folder already keeps it; the project's stays where it is.
    QDir().mkpath(serve + "/halvorn");
    EXPECT_TRUE(migrateMainAgentWorkspace(serve, workspace));
    EXPECT_TRUE(QDir(serve + "/halvorn").exists());
    EXPECT_TRUE(QFile::exists(workspace + "/halvorn/memory.md"));
}

} // namespace
