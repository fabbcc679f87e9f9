// The start-up sweep on real folders: which variables allow it, which entries go, and the
// browser-engine folder's marker rule.
#include "app/core/utils/legacy_temp_sweep.h"

#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Creates missing parents too, and accepts a folder that already exists. A failed ASSERT leaves
// only this helper, so the calling test carries on.
void makeFolder(const QString& path, bool withFile = true)
{
    ASSERT_TRUE(QDir().mkpath(path));
    if (withFile) {
        QFile f(path + QStringLiteral("/x.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
}

void makeFile(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Remembers a variable on construction and puts it back on destruction, because the environment is
// shared by the whole process and would leak into later tests.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name), value_(qgetenv(name)), wasSet_(qEnvironmentVariableIsSet(name)) {}
    ~EnvGuard()
    {
        if (wasSet_) qputenv(name_, value_);
        else qunsetenv(name_);
    }
    void set(const std::optional<QString>& v)
    {
        if (v) qputenv(name_, v->toUtf8());
        else qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the string literals used here
    // do.
    const char* name_;
    QByteArray value_;
    // Kept apart from the value because qgetenv gives an empty array both for an unset variable
    // and for one set to empty text.
    bool wasSet_;
};

TEST(LegacyTempSweepTest, OnlyADifferentOriginalFolderIsSwept)
{
    testsupport::TempDir old, current;
    EnvGuard orig("HALVORN_ORIG_TMP"), tmp("TMP");
    const QString victim = old.file("open_files");
    struct Case {
        std::optional<QString> orig;
        std::optional<QString> tmp;
        bool swept;
    };
    // The rows ending in "/" and "/./" spell the old folder in another way. Comparing the raw
    // texts would take them for a different folder and sweep the one in use.
    const Case cases[] = {
        {std::nullopt, current.path(), false},
        {QString(), current.path(), false},
        {old.path(), std::nullopt, false},
        {old.path(), old.path() + QStringLiteral("/"), false},
        {old.path(), old.path() + QStringLiteral("/./"), false},
        {old.path(), current.path(), true},
    };
    for (const Case& c : cases) {
        // Made afresh for each row, so that a row's result does not depend on whether an earlier
        // one removed the folder.
        makeFolder(victim);
        orig.set(c.orig);
        tmp.set(c.tmp);
        sweepLegacyWindowsTemp();
        EXPECT_EQ(!QFileInfo::exists(victim), c.swept) << c.orig.value_or("<unset>").toStdString() << " "
                                                         << c.tmp.value_or("<unset>").toStdString();
    }
}

TEST(LegacyTempSweepTest, RemovesOnlyTheUsersOwnLegacyFolders)
{
    testsupport::TempDir old, elsewhere;
    for (const char* name : {"libCachedImageData", "open_files", "group_avatars_v3", "group_avatars_"})
        makeFolder(old.file(name));
    makeFolder(old.file("keep_me"));
    // A plain file with a matching prefix: the name alone is not enough, the entry must be a
    // folder.
    makeFile(old.file("group_avatars_note"));
    makeFolder(old.file("foreign/x"));
    ASSERT_TRUE(QFile::rename(old.file("foreign/x"), old.file("group_avatars_foreign")));
    makeFolder(elsewhere.file("target"));
    // The link has a matching name but points outside the swept folder. Both the link and the file
    // behind it have to survive.
    ASSERT_TRUE(QFile::link(elsewhere.file("target"), old.file("group_avatars_link")));
    // Only root can give a folder to another user, so without root the ownership rule is not
    // checked and the foreign folder's fate is left open.
    const bool canChown = ::geteuid() == 0;
    if (canChown) ASSERT_EQ(::chown(old.fileStd("group_avatars_foreign").c_str(), 65534, 65534), 0);

    sweepLegacyCacheDirsAt(old.path());

    for (const char* gone : {"libCachedImageData", "open_files", "group_avatars_v3", "group_avatars_"})
        EXPECT_FALSE(QFileInfo::exists(old.file(gone))) << gone;
    for (const char* kept : {"keep_me", "group_avatars_note", "group_avatars_link"})
        EXPECT_TRUE(QFileInfo(old.file(kept)).exists() || QFileInfo(old.file(kept)).isSymLink()) << kept;
    EXPECT_TRUE(QFileInfo::exists(elsewhere.file("target/x.bin"))) << "a link is not followed";
    if (canChown) EXPECT_TRUE(QFileInfo::exists(old.file("group_avatars_foreign"))) << "another user's folder";
    // A folder that does not exist: it is enough that the call returns normally.
    sweepLegacyCacheDirsAt(old.file("missing"));
}

TEST(LegacyTempSweepTest, WebViewDataGoesOnlyWithItsMarkerOrEmpty)
{
    testsupport::TempDir dir;
    const QString marked = dir.file("a.WebView2"), unmarked = dir.file("b.WebView2"), empty = dir.file("c.WebView2");
    // The marker is the EBWebView subfolder. The file lands inside it, so this folder is removed
    // although it is not empty, while the unmarked one is kept because of its file.
    makeFolder(marked + QStringLiteral("/EBWebView"));
    makeFolder(unmarked);
    makeFolder(empty, false);
    for (const QString& f : {marked, unmarked, empty}) sweepWebView2UserDataAt(f);
    EXPECT_FALSE(QFileInfo::exists(marked));
    EXPECT_TRUE(QFileInfo::exists(unmarked + QStringLiteral("/x.bin")));
    EXPECT_FALSE(QFileInfo::exists(empty));
}

} // namespace
