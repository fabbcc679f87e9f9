/*
 * Checks the rules an update passes on its way in: whether a build is offered or forced, whether
 * this install may replace itself, whether the signature fits, and how the archive is unpacked and
 * swapped in. The file tests work on real files in a TempDir, with keys and archives from the
 * update fixture. For verifying, unpacking and swapping, an empty optional means success and a set
 * one means refusal, so EXPECT_TRUE on such a result expects a failure.
 */
#include "app/features/app_update/logic/folder_install.h"
#include "app/features/app_update/logic/install_record.h"
#include "app/features/app_update/logic/update_decision.h"
#include "app/features/app_update/logic/update_signature.h"
#include "tests/app/features/app_update/logic/update_fixture.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::TempDir;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Makes the parent folders first, so a test can name a nested path straight away. Opening with
    // WriteOnly empties an existing file, which lets later calls replace its content.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed assertion here leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

RemoteAppVersion remote(int64_t code, int64_t min)
{
    RemoteAppVersion v;
    v.versionCode = code;
    v.minVersionCode = min;
    return v;
}

} // namespace

TEST(DecideUpdate, OffersOnlyANewerBuildAndForcesBelowTheMinimum)
{
    // The minimum counts only once there is something newer: local 8 against code 7 and minimum 9
    // gives no offer at all. The bound is strict: local 6 with minimum 7 is forced, with minimum 6
    // it is merely offered.
    struct Case {
        int64_t local, code, min;
        bool offered, forced;
    } cases[] = {
        {7, 7, 0, false, false}, {8, 7, 9, false, false}, {6, 7, 0, true, false},
        {6, 7, 7, true, true},   {6, 7, 6, true, false},  {0, 1, 0, true, false},
    };
    for (const Case& c : cases) {
        const UpdateDecision d = decideUpdate(c.local, remote(c.code, c.min));
        const auto* available = std::get_if<UpdateAvailable>(&d);
        EXPECT_EQ(available != nullptr, c.offered) << c.local << " vs " << c.code;
        if (available) EXPECT_EQ(available->forced, c.forced) << c.local << " vs " << c.code;
    }
    EXPECT_EQ(localBuildNumberOf("0.1.0+12"), 12);
    // A missing or non-numeric part after the plus gives 0, so any build from 1 up counts as
    // newer.
    EXPECT_EQ(localBuildNumberOf("0.1.0"), 0);
    EXPECT_EQ(localBuildNumberOf("0.1.0+beta"), 0);
}

TEST(InstallLocation, OnlyAnExecutableInsideTheRecordedFolderIsEligible)
{
    TempDir dir;
    const QString folder = dir.file("halvorn");
    writeFile(folder + "/Halvorn", "exe");
    writeFile(dir.file("halvorn-copy/Halvorn"), "exe");
    QFile::link(folder, dir.file("via-link"));

    EXPECT_TRUE(isExeUnderInstallLocation(folder + "/Halvorn", folder));
    EXPECT_TRUE(isExeUnderInstallLocation(folder + "/Halvorn", folder + "/"));
    EXPECT_TRUE(isExeUnderInstallLocation(dir.file("via-link/Halvorn"), folder)); // real paths
    // "halvorn-copy" begins with "halvorn", so comparing the paths as plain text prefixes would
    // wrongly accept it.
    EXPECT_FALSE(isExeUnderInstallLocation(dir.file("halvorn-copy/Halvorn"), folder));
    EXPECT_FALSE(isExeUnderInstallLocation(folder + "/Halvorn", dir.file("HALVORN")));
    EXPECT_FALSE(isExeUnderInstallLocation(folder + "/Halvorn", ""));
    // Every absolute path lies under "/", so accepting it as the recorded folder would make any
    // executable eligible.
    EXPECT_FALSE(isExeUnderInstallLocation(folder + "/Halvorn", "/"));
}

TEST(InstallLocation, TheRecordNamesAKnownKindAndAFolder)
{
    TempDir dir;
    struct Case {
        QByteArray text;
        std::optional<InstallKind> kind;
    } cases[] = {
        {R"({"kind":"folder","folder":"/opt/halvorn"})", InstallKind::folder},
        {R"({"kind":"package","folder":"/usr/lib/halvorn"})", InstallKind::package},
        {R"({"kind":"snap","folder":"/x"})", std::nullopt},
        {R"({"kind":"folder"})", std::nullopt},
        {R"({"kind":"folder","folder":7})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("record.json"), c.text);
        const std::optional<InstallRecord> r = readInstallRecord(dir.file("record.json"));
        // A refused record compares as nullopt, so one check covers both the wrong kind and no
        // record at all.
        EXPECT_EQ(r ? std::optional(r->kind) : std::nullopt, c.kind) << c.text.constData();
    }
    EXPECT_FALSE(readInstallRecord(dir.file("missing.json")));
}

TEST(UpdateSignature, OnlyThePublishersSignatureOverTheExactBytesPasses)
{
    TempDir dir;
    TestPublisherKey publisher;
    TestPublisherKey other;
    const QByteArray bytes = "the new build";
    writeFile(dir.file("update.zip"), bytes);
    // The signature covers the content of the file, not its name or path.
    const QByteArray sig = publisher.sign(bytes);

    EXPECT_EQ(verifyUpdateSignature(dir.file("update.zip"), sig, publisher.publicHex()), std::nullopt);
    // A valid signature by the wrong key, then the right signature checked against the wrong key:
    // both must be refused.
    EXPECT_TRUE(verifyUpdateSignature(dir.file("update.zip"), other.sign(bytes), publisher.publicHex()));
    EXPECT_TRUE(verifyUpdateSignature(dir.file("update.zip"), sig, other.publicHex()));
    // An Ed25519 signature is 64 bytes long, so this one is a byte short.
    EXPECT_TRUE(verifyUpdateSignature(dir.file("update.zip"), sig.left(63), publisher.publicHex()));
    EXPECT_TRUE(verifyUpdateSignature(dir.file("update.zip"), sig, ""));
    // One added byte under the same name has to break the old signature.
    writeFile(dir.file("update.zip"), "the new build!");
    EXPECT_TRUE(verifyUpdateSignature(dir.file("update.zip"), sig, publisher.publicHex()));
}

TEST(UpdateArchive, UnpacksFilesLinksAndTheExecutableBit)
{
    TempDir dir;
    writeFile(dir.file("u.zip"), buildArchive({{"Halvorn", "#!/bin/sh\n", false, true},
                                               {"lib/libapp.so.1", "elf"},
                                               {"lib/libapp.so", "libapp.so.1", true}}));
    ASSERT_EQ(unpackUpdateArchive(dir.file("u.zip"), dir.file("staged")), std::nullopt);
    EXPECT_TRUE(QFileInfo(dir.file("staged/Halvorn")).isExecutable());
    EXPECT_EQ(QFileInfo(dir.file("staged/lib/libapp.so")).symLinkTarget(), dir.file("staged/lib/libapp.so.1"));
}

TEST(UpdateArchive, AnEntryLandingOutsideRefusesTheWholeArchive)
{
    // Both relative cases aim at "evil" beside the staged folder: from "lib/../../evil" the first
    // ".." leaves lib and the second leaves staged. That is the path checked at the end of the
    // loop.
    struct Case {
        const char* name;
        ArchiveEntry entry;
    } cases[] = {
        {"absolute", {"/tmp/evil", "x"}},
        {"dot-dot", {"lib/../../evil", "x"}},
        {"link out", {"lib/out", "../../evil", true}},
        {"absolute link", {"lib/abs", "/etc/passwd", true}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A good entry goes first, so the refusal must also leave nothing of it behind.
        writeFile(dir.file("u.zip"), buildArchive({{"Halvorn", "exe"}, c.entry}));
        const std::optional<QString> failure = unpackUpdateArchive(dir.file("u.zip"), dir.file("staged"));
        EXPECT_TRUE(failure) << c.name;
        EXPECT_FALSE(QFileInfo::exists(dir.file("staged"))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(dir.file("evil"))) << c.name;
    }
}

TEST(UpdateArchive, ALinkThroughAnEarlierLinkRefusesTheWholeArchive)
{
    // Each name or target here looks harmless when read alone; the way out appears only once the
    // links are followed. In the last case "b" is the folder itself, so "b/.." is its parent and
    // "a" ends at "evil" beside the staged folder.
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> entries;
    } cases[] = {
        // "d" is the folder itself, so "d/e" -> ".." is the folder's parent, and "d/e/evil" lands there.
        {"chained links", {{"d", ".", true}, {"d/e", "..", true}, {"d/e/evil", "x"}}},
        {"a file through a link", {{"lib", "..", true}, {"lib/evil", "x"}}},
        // "a" looks inside when it is made; "b", made later, turns it outwards.
        {"made outwards later", {{"a", "b/../evil", true}, {"b", ".", true}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<ArchiveEntry> entries{{"Halvorn", "exe"}};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        writeFile(dir.file("u.zip"), buildArchive(entries));
        EXPECT_TRUE(unpackUpdateArchive(dir.file("u.zip"), dir.file("staged"))) << c.name;
        // The refusal covers the whole archive, so the good first entry must not remain either.
        EXPECT_FALSE(QFileInfo::exists(dir.file("staged"))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(dir.file("evil"))) << c.name;
    }
}

TEST(UpdateArchive, ASwapThatCannotFinishPutsTheOldFolderBack)
{
    TempDir dir;
    writeFile(dir.file("app/Halvorn"), "old");
    // The staged folder does not exist, so the swap has to fail. Afterwards the app folder must
    // hold its old content and the set-aside name must be free again.
    EXPECT_TRUE(swapInstallFolder(dir.file("app"), dir.file("missing-staged"), dir.file("halvorn-old-9")));
    QFile f(dir.file("app/Halvorn"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old");
    EXPECT_FALSE(QFileInfo::exists(dir.file("halvorn-old-9")));
}
