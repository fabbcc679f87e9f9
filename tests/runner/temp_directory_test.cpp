/*
 * Checks that overrideTempDirectory makes a private folder below the given data folder, points the
 * temporary variables at it and keeps the earlier TMPDIR in HALVORN_ORIG_TMP. The environment
 * belongs to the whole process, so the fixture saves the variables before each test and puts them
 * back afterwards. Each test begins with a known TMPDIR and without HALVORN_ORIG_TMP.
 */
#include "runner/start/temp_directory.h"

#include "tests/support/temp_dir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Restores the variables the override touches.
class TempEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : names) saved_.append(qgetenv(name));
        qunsetenv("HALVORN_ORIG_TMP");
        qputenv("TMPDIR", "/var/tmp-original");
    }
    void TearDown() override
    {
        for (int i = 0; i < 4; ++i) {
            // qgetenv gives a null array for an unset variable and an empty one for a variable set
            // to nothing, so both states come back as they were.
            if (saved_[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], saved_[i]);
        }
    }
    static constexpr const char* names[4] = {"TMPDIR", "TMP", "TEMP", "HALVORN_ORIG_TMP"};
    QList<QByteArray> saved_;
    testsupport::TempDir root_;
};

TEST_F(TempEnvironment, PointsEveryTemporaryVariableAtThePrivateFolder)
{
    const QString folder = overrideTempDirectory(root_.path());
    EXPECT_EQ(folder, root_.file("Halvorn/Temp"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << "group and others have no access";
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) EXPECT_EQ(qEnvironmentVariable(name), folder) << name;
    EXPECT_EQ(qgetenv("HALVORN_ORIG_TMP"), "/var/tmp-original");
}

TEST_F(TempEnvironment, AStartFromAnotherRunnerKeepsTheFirstOriginal)
{
    overrideTempDirectory(root_.path());
    testsupport::TempDir second;
    // TMPDIR already names the first private folder here, and that must not replace the remembered
    // original.
    overrideTempDirectory(second.path());
    EXPECT_EQ(qgetenv("HALVORN_ORIG_TMP"), "/var/tmp-original");
    EXPECT_EQ(qEnvironmentVariable("TMPDIR"), second.file("Halvorn/Temp"));
}

TEST_F(TempEnvironment, UnsetTemporaryFolderIsRememberedAsTheSystemDefault)
{
    qunsetenv("TMPDIR");
    overrideTempDirectory(root_.path());
    EXPECT_EQ(qgetenv("HALVORN_ORIG_TMP"), "/tmp");
}

TEST_F(TempEnvironment, NoUsableDataFolderLeavesTheEnvironmentAlone)
{
    EXPECT_TRUE(overrideTempDirectory(QString()).isEmpty());
    EXPECT_TRUE(overrideTempDirectory("relative/path").isEmpty());
    // An absolute path passes for form, but no folder can be created under /proc.
    EXPECT_TRUE(overrideTempDirectory("/proc/no-such/place").isEmpty());
    EXPECT_EQ(qgetenv("TMPDIR"), "/var/tmp-original");
    EXPECT_FALSE(qEnvironmentVariableIsSet("HALVORN_ORIG_TMP"));
}

} // namespace
