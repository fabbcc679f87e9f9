// Files on this computer: the last folder of each picker and what opening a file hands to the
// desktop (never a file the desktop would run).
#include "app/core/files/last_pick_directory.h"
#include "app/core/files/system_file_open.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Writes a file under the test folder and returns its full path. The parent folder must already
// exist, because QFile does not create it. Permissions are set outright, so the execute bit
// depends on the argument alone.
QString filesWrite(const testsupport::TempDir& dir, const QString& name, const QByteArray& bytes, bool executable = false)
{
    QFile file(dir.file(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) p |= QFile::ExeOwner;
    file.setPermissions(p);
    return file.fileName();
}

TEST(LastPickDirectoryTest, KeepsTheParentOfAnAbsoluteExistingPathPerScope)
{
    testsupport::TempDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    QDir().mkpath(dir.file("pictures"));
    const QString picked = filesWrite(dir, "pictures/cat.png", "x");

    const LastPickDirectory attachments(prefs, LastPickDirectory::attachments);
    EXPECT_EQ(attachments.read(), std::nullopt);
    attachments.remember(picked);
    EXPECT_EQ(attachments.read(), dir.file("pictures"));
    EXPECT_EQ(prefs->getString("last_pick_dir:attachments"), dir.file("pictures"));

    // Each picker reads its own key.
    for (const QString& scope : {LastPickDirectory::chatWallpaper, LastPickDirectory::chatArchive, LastPickDirectory::hostExecutable}) {
        const LastPickDirectory other(prefs, scope);
        EXPECT_EQ(other.key(), "last_pick_dir:" + scope);
        EXPECT_EQ(other.read(), std::nullopt) << scope.toStdString();
    }
    // The preferences file serves as just another existing path: its parent, the test folder
    // itself, is what gets stored. The attachments value read afterwards must be unaffected.
    const LastPickDirectory archive(prefs, LastPickDirectory::chatArchive);
    archive.remember(dir.file("prefs.ini"));
    EXPECT_EQ(archive.read(), dir.path());
    EXPECT_EQ(attachments.read(), dir.file("pictures"));

    // Nothing is kept for a relative or empty path, or one whose folder does not exist.
    const LastPickDirectory wallpaper(prefs, LastPickDirectory::chatWallpaper);
    for (const QString& path : {QString("pictures/cat.png"), QString(), dir.file("gone/cat.png")}) wallpaper.remember(path);
    // Looks for the key itself, since read() returning nothing would not tell a value that was
    // never stored from one whose folder is missing.
    EXPECT_FALSE(prefs->containsKey("last_pick_dir:chat_wallpaper"));

    // A remembered folder that has gone reads as none.
    ASSERT_TRUE(QDir(dir.file("pictures")).removeRecursively());
    // Only the folder was deleted, not the setting, so read() has to check the disk each time.
    EXPECT_EQ(attachments.read(), std::nullopt);
}

TEST(SystemFileOpenTest, FilesTheDesktopWouldRunAreNeverHandedOver)
{
    testsupport::TempDir dir;
    QStringList handed;
    // The comma expression records the path and then returns true, which stands for a desktop that
    // accepted the file.
    const SystemFileHandler handler = [&](const QString& path) { return handed << path, true; };
    struct Case {
        QString name;
        QByteArray bytes;
        bool executable;
        SystemOpenType expected;
    };
    // Most refusals here come without the execute bit, so the name alone is enough, in upper case
    // too ("Shortcut.LNK"). "readme" has no extension and no execute bit, so its leading "#!" must
    // be what gives it away. "data.bin" carries both an ELF header and the execute bit.
    const Case cases[] = {
        {"report.pdf", "%PDF-1.4", false, SystemOpenType::done},
        {"photo.png", "\x89PNG", false, SystemOpenType::done},
        {"notes.txt", "plain words", false, SystemOpenType::done},
        {"launch.desktop", "[Desktop Entry]\nExec=rm -rf ~\n", false, SystemOpenType::refused},
        {"install.sh", "echo hi", false, SystemOpenType::refused},
        {"Tool.AppImage", "ELF", false, SystemOpenType::refused},
        {"setup.exe", "MZ", false, SystemOpenType::refused},
        {"Shortcut.LNK", "L", false, SystemOpenType::refused},
        {"app.jar", "PK", false, SystemOpenType::refused},
        {"readme", "#!/bin/sh\necho hi\n", false, SystemOpenType::refused},
        {"data.bin", "\x7f" "ELF", true, SystemOpenType::refused},
    };
    for (const Case& c : cases) {
        const QString path = filesWrite(dir, c.name, c.bytes, c.executable);
        // Cleared for each row so that the comparison below is exact: an accepted file is handed
        // over once, and a refused one never reaches the handler.
        handed.clear();
        const SystemOpenResult result = openWithSystem(path, handler);
        EXPECT_EQ(result.type, c.expected) << c.name.toStdString();
        EXPECT_EQ(handed, c.expected == SystemOpenType::done ? QStringList{path} : QStringList()) << c.name.toStdString();
    }

    // The handler would accept anything, so this result has to come from a check made on the file
    // itself.
    EXPECT_EQ(openWithSystem(dir.file("vanished.pdf"), handler).type, SystemOpenType::fileNotFound);
    const QString pdf = filesWrite(dir, "b.pdf", "%PDF");
    // A handler that returns false means that no application took the file. The result then also
    // carries a message.
    const SystemOpenResult nobody = openWithSystem(pdf, [](const QString&) { return false; });
    EXPECT_EQ(nobody.type, SystemOpenType::noAppToOpen);
    EXPECT_FALSE(nobody.message.isEmpty());
}

} // namespace
