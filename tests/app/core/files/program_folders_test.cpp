// Which paths count as the program's own: a file under one of the folders once links and ".."
// are resolved; nothing under the file-system root or the home folder as a whole.
#include "app/core/files/program_folders.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(ProgramFoldersTest, OnlyFilesReallyInsideTheFoldersCount)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("own/sub")));
    ASSERT_TRUE(QDir().mkpath(dir.file("elsewhere")));
    ASSERT_TRUE(QDir().mkpath(dir.file("own2")));
    for (const char* name : {"own/sub/a.png", "elsewhere/id_rsa", "own2/b.png"}) {
        QFile f(dir.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    ASSERT_TRUE(QFile::link(dir.file("elsewhere/id_rsa"), dir.file("own/key")));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("own/out")));
    const QStringList own{dir.file("own")};
    const std::vector<std::pair<QString, bool>> cases{
        {dir.file("own/sub/a.png"), true},
        {dir.file("own/sub/../sub/a.png"), true},
        {dir.file("own/../elsewhere/id_rsa"), false},
        {dir.file("elsewhere/id_rsa"), false},
        {dir.file("own/key"), false},        // a link pointing out
        {dir.file("own/out/id_rsa"), false}, // through a linked folder
        {dir.file("own/sub"), false},        // a folder is no file
        {dir.file("own/missing.png"), false},
        {dir.file("own"), false},
        {QString(), false},
    };
    for (const auto& [path, inside] : cases) EXPECT_EQ(isPathInsideFolders(path, own), inside) << path.toStdString();
    EXPECT_FALSE(isPathInsideFolders(dir.file("own2/b.png"), own)) << "a sibling folder sharing the prefix";
    EXPECT_FALSE(isPathInsideFolders(dir.file("elsewhere/id_rsa"), {"/", QDir::homePath(), QString()}));
}

} // namespace
