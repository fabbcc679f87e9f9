// Download names and saved copies, safe names, the clipboard staging folder and image names,
// against real files in a temporary folder.
#include "app/features/chat/logic/attachments/attachment_files.h"

#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Without a nickname the chat has no peer at all, not a peer with an empty name.
Chat attachmentFilesChat(const QString& id, const QString& title, const QString& peerNick = {})
{
    Chat c;
    c.id = id;
    c.title = title;
    if (!peerNick.isEmpty()) c.peer = ChatPeer{.id = "u9", .nickname = peerNick};
    return c;
}

// Returns the path it was given, so the call can be used directly as a value; the file is closed
// by the time the caller uses it.
QString attachmentFilesWrite(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// The title comes first, then the peer's nickname when there is no title. A conversation that is
// not in the list is named after the last six characters of its id, or the whole id when it is
// shorter, as with abc.
TEST(DownloadNames, ConversationLabels)
{
    const QList<Chat> chats = {attachmentFilesChat("c1", "Team Sync"), attachmentFilesChat("c2", "", "Ann")};
    EXPECT_EQ(downloadConversationLabel(chats, "c1"), "Team Sync");
    EXPECT_EQ(downloadConversationLabel(chats, "c2"), "Ann");
    EXPECT_EQ(downloadConversationLabel(chats, "cnv_01HZX9ABCDEF"), "chat_ABCDEF");
    EXPECT_EQ(downloadConversationLabel(chats, "abc"), "chat_abc");
}

TEST(DownloadNames, EachAttachmentOfAKindGetsItsOwnName)
{
    // The two spaces in the title become a single underscore in the expected names.
    const QList<Chat> chats = {attachmentFilesChat("c1", "Team  Alpha")};
    Message m;
    m.chatId = "c1";
    // Built from local time, and the expected stamp is local too, so the test holds in any time
    // zone.
    m.emittedAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)).toMSecsSinceEpoch();
    const MediaFragment a{.kind = "image", .url = "/files/1/IMG_1.PNG", .name = "IMG_1.PNG"};
    const MediaFragment b{.kind = "image", .url = "/files/2/b.jpg", .name = "b.jpg"};
    const MediaFragment doc{.kind = "file", .url = "/files/3/x", .name = "C:\\docs\\plan?.txt"};
    // The document stands between the two images on purpose. Positions are counted within one
    // kind, so b is the second image and gets _2, although it is the third fragment.
    m.fragments = {Fragment(a), Fragment(doc), Fragment(b)};
    EXPECT_EQ(expectedChatDownloadName(chats, a, m, mediaPositionOfKind(m, a)), "image_Team_Alpha_20250102_030405.png");
    EXPECT_EQ(expectedChatDownloadName(chats, b, m, mediaPositionOfKind(m, b)), "image_Team_Alpha_20250102_030405_2.jpg");
    // A file keeps its own name, without the Windows folders and without the question mark. Images
    // get a name built from chat and time instead.
    EXPECT_EQ(expectedChatDownloadName(chats, doc, m), "plan.txt");
    // With no time and no own name the stamp is filled with zeros and the extension falls back to
    // .bin.
    EXPECT_EQ(composeChatDownloadName("x", 0, "file", std::nullopt), "file_x_00000000_000000.bin");
}

TEST(DownloadNames, OnlyACompletedItemFromTheSameAddressWithAPathIsASavedCopy)
{
    const QString a = "https://h/files/1/a.pdf";
    // The source name is a.pdf for every item, whatever the saved file is called, as it is after a
    // numbered copy such as "a (1).pdf".
    const auto saved = [](QString url, QString path, DownloadStatus status = DownloadStatus::completed) {
        return DownloadItem{.fileName = QFileInfo(path).fileName(), .localPath = path, .status = status, .sourceUrl = url, .sourceName = "a.pdf"};
    };
    // For address a, the first item is unfinished, the second has no path and the third came from
    // another address, so only the last one qualifies.
    const std::vector<DownloadItem> items = {saved(a, "/d/a.pdf", DownloadStatus::downloading), saved(a, ""),
                                             saved("https://h/files/2/a.pdf", "/d/a (2).pdf"), saved(a, "/d/a (1).pdf")};
    EXPECT_EQ(downloadedCopyPath(items, a, "a.pdf"), "/d/a (1).pdf");
    EXPECT_EQ(downloadedCopyPath(items, "https://h/files/2/a.pdf", "a.pdf"), "/d/a (2).pdf");
    EXPECT_FALSE(downloadedCopyPath(items, "https://h/files/3/a.pdf", "a.pdf")) << "another attachment of the same name";
    // The address alone is not enough; the source name has to match as well.
    EXPECT_FALSE(downloadedCopyPath(items, a, "b.pdf"));
    EXPECT_FALSE(downloadedCopyPath(items, "", "a.pdf"));
    EXPECT_EQ(downloadStatusText(DownloadStatus::completed), "DownloadStatus.completed");
}

// An empty result means that no usable name is left, as with ".." or a path ending in a slash;
// callers then need a name from elsewhere.
TEST(SafeFileNames, PathsCharactersAndLength)
{
    EXPECT_EQ(safeAttachmentFileName(QString("a/b\\c.txt")), "c.txt");
    EXPECT_EQ(safeAttachmentFileName(QString(" re<po>rt?.pdf ")), "report.pdf");
    EXPECT_FALSE(safeAttachmentFileName(QString("..")));
    EXPECT_FALSE(safeAttachmentFileName(QString("a/")));
    // 100 characters are cut to 80 from the stem, so the extension survives: 76 letters and the
    // four of ".pdf".
    const QString longPdf = QString(96, 'x') + ".pdf";
    EXPECT_EQ(*safeAttachmentFileName(longPdf), QString(76, 'x') + ".pdf");
    // Here 70 + 1 + 20 makes 91 characters, and the limit of 80 still holds with a long extension.
    const QString longExt = QString(70, 'x') + "." + QString(20, 'y');
    EXPECT_EQ(safeAttachmentFileName(longExt)->size(), 80);
}

// Only the part after the last dot counts, in either case, so archive.png.zip is no image. A name
// that is nothing but ".png" still is one.
TEST(ImageNames, ByExtension)
{
    for (const char* yes : {"photo.JPG", ".png", "a.webp", "b.heic"}) EXPECT_TRUE(isImageAttachmentName(yes)) << yes;
    for (const char* no : {"archive.png.zip", "nodot", "ends."}) EXPECT_FALSE(isImageAttachmentName(no)) << no;
}

TEST(ClipboardStaging, OneStagedCopyUnderTheAttachmentsName)
{
    QTemporaryDir tmp;
    const QString cache = attachmentFilesWrite(tmp.filePath("cache/3f2a9c.bin"), "first");
    const QString second = attachmentFilesWrite(tmp.filePath("cache/88aa.bin"), "second");
    const std::optional<QString> a = clipboardPathFor(tmp.path(), QString("a/b\\c.txt"), cache);
    ASSERT_TRUE(a);
    EXPECT_EQ(QFileInfo(*a).fileName(), "c.txt");
    EXPECT_TRUE(QFileInfo(*a).absoluteFilePath().startsWith(QDir(tmp.filePath("clipboard_files")).absolutePath() + "/"));
    // ".." gives no safe name, so the staged file takes the name of its source instead of failing.
    const std::optional<QString> b = clipboardPathFor(tmp.path(), QString(".."), second);
    ASSERT_TRUE(b);
    EXPECT_EQ(QFileInfo(*b).fileName(), "88aa.bin"); // the source's own name
    EXPECT_FALSE(QFile::exists(*a));                 // the earlier staged copy is gone
    // Counts the folders directly under the staging root: staging twice from this process leaves
    // one, so emptied folders do not pile up.
    EXPECT_EQ(QDir(tmp.filePath("clipboard_files")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    // Another process's staged copy, which may still be on its clipboard, stays.
    const QString others = attachmentFilesWrite(tmp.filePath("clipboard_files/1/1700000000000000/theirs.txt"), "theirs");
    // Staging again clears this process's earlier copy but must leave the foreign folder alone.
    ASSERT_TRUE(clipboardPathFor(tmp.path(), QString("d.txt"), cache));
    EXPECT_TRUE(QFile::exists(others));
    // A saved copy that already carries the name goes on the clipboard as it is.
    const QString saved = attachmentFilesWrite(tmp.filePath("Downloads/report.pdf"), "pdf");
    // The very same path comes back, so nothing was staged.
    EXPECT_EQ(clipboardPathFor(tmp.path(), QString("report.pdf"), saved), saved);
    // A source that cannot be read gives an empty result, not a path to a file that was never
    // written.
    EXPECT_FALSE(stageFileForClipboard(tmp.path(), QString("x"), tmp.filePath("missing")));
}

TEST(ClipboardStaging, ExistingPathPrefersTheFirstThatExists)
{
    QTemporaryDir tmp;
    const QString b = attachmentFilesWrite(tmp.filePath("b"), "b");
    // The first candidate does not exist on disk, so the second is taken; being non-empty is not
    // enough.
    EXPECT_EQ(existingAttachmentPath(tmp.filePath("a"), b), b);
    EXPECT_FALSE(existingAttachmentPath(QString(), std::nullopt));
}

} // namespace
