// A restore's media landing in a real folder: free names beside what is there, nothing
// replaced, the unpacked bytes taken over rather than written again, and a file landed twice
// giving two files of their own.
#include "app/features/chat_archive/logic/archive_media_landing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

ino_t inodeOf(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST(ArchiveMediaLanding, FreeNamesNothingReplacedAndEachLandedNameAFileOfItsOwn)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("dl");
    writeFile(folder + "/photo.jpg", "theirs");
    writeFile(folder + "/.hidden", "theirs");
    const QString a = writeFile(tmp.filePath("x/media/c1/photo.jpg"), "a");
    const QString b = writeFile(tmp.filePath("x/media/c2/photo.jpg"), "b");
    const QString c = writeFile(tmp.filePath("x/media/c1/.hidden"), "c");
    ArchiveMediaLanding landing(folder);
    // A file that turns up after the folder was read is not replaced either.
    writeFile(folder + "/photo (1).jpg", "came meanwhile");

    const struct {
        QString file;
        QString name;
        std::optional<QString> landedName;
    } cases[] = {
        {a, "photo.jpg", "photo (2).jpg"},
        {b, "photo.jpg", "photo (3).jpg"},
        {c, ".hidden", ".hidden (1)"},
        {a, "again.jpg", "again.jpg"}, // landed before: copied
        {tmp.filePath("x/media/c1/none.jpg"), "none.jpg", std::nullopt},
        {a, "..", std::nullopt},
        {a, "sub\\dir\\last.jpg", "last.jpg"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name.toStdString());
        const std::optional<QString> landed = landing.place(k.file, k.name);
        ASSERT_EQ(landed.has_value(), k.landedName.has_value());
        if (!landed) continue;
        EXPECT_EQ(QFileInfo(*landed).absolutePath(), QFileInfo(folder).absoluteFilePath());
        EXPECT_EQ(QFileInfo(*landed).fileName(), *k.landedName);
        EXPECT_EQ(readFile(*landed), readFile(k.file));
    }
    EXPECT_EQ(readFile(folder + "/photo.jpg"), "theirs");
    EXPECT_EQ(readFile(folder + "/photo (1).jpg"), "came meanwhile");
    EXPECT_EQ(readFile(folder + "/.hidden"), "theirs");
    EXPECT_EQ(landing.placed().size(), 5);

    // The first landing took the unpacked file itself; the second is a file of its own, so
    // changing one leaves the other as it was.
    EXPECT_EQ(inodeOf(folder + "/photo (2).jpg"), inodeOf(a));
    EXPECT_NE(inodeOf(folder + "/again.jpg"), inodeOf(a));
    writeFile(folder + "/again.jpg", "changed");
    EXPECT_EQ(readFile(folder + "/photo (2).jpg"), "a");

    // Removing the unpacked folder, as the restore does, leaves every landed file.
    QDir(tmp.filePath("x")).removeRecursively();
    EXPECT_EQ(readFile(folder + "/photo (2).jpg"), "a");
    EXPECT_EQ(readFile(folder + "/photo (3).jpg"), "b");

    ArchiveMediaLanding nowhere{QString()};
    EXPECT_FALSE(nowhere.place(folder + "/photo.jpg", "photo.jpg"));
}

} // namespace
