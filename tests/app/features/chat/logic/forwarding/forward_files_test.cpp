/*
 * Writes forwarded bytes to disk and reads them back, to check that no name can overwrite an
 * earlier file or climb out of the given root. The remaining tests are pure lookups: MIME types by
 * extension and the cleaning of captions. Each test that writes makes its own TempDir and passes
 * its path as the root, so tests share no files.
 */
#include "app/features/chat/logic/forwarding/forward_files.h"

#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// An unreadable file and an empty one both give an empty array, so comparing with non-empty text
// proves that the file exists and holds those bytes.
QByteArray filesRead(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ForwardFiles, SameNameTwiceLandsInTwoFoldersAndNeitherIsReplaced)
{
    testsupport::TempDir tmp;
    const QString a = writeForwardTemp("first", "report.md", tmp.path());
    const QString b = writeForwardTemp("second", "report.md", tmp.path());
    EXPECT_NE(QFileInfo(a).dir(), QFileInfo(b).dir());
    EXPECT_EQ(QFileInfo(a).fileName(), "report.md");
    EXPECT_TRUE(QFileInfo(a).dir().dirName().startsWith("fwd_"));
    EXPECT_EQ(filesRead(a), "first");
    EXPECT_EQ(filesRead(b), "second");
}

TEST(ForwardFiles, NamesCannotLeaveTheirFolder)
{
    testsupport::TempDir tmp;
    const QString p = writeForwardTemp("x", "../../etc/passwd", tmp.path());
    // The added slash matters: without it a sibling folder whose name merely begins with the
    // root's name would pass too.
    EXPECT_TRUE(QFileInfo(p).absoluteFilePath().startsWith(QDir(tmp.path()).absolutePath() + "/"));
    EXPECT_EQ(QFileInfo(p).fileName(), ".._.._etc_passwd");
    // Outer spaces go first, then each forbidden character becomes one underscore. The six after
    // "c", control character included, give the six at the end.
    EXPECT_EQ(sanitizeForwardAttachmentName("  a:b*c?\"<>|\x01  "), "a_b_c______");
    EXPECT_EQ(sanitizeForwardAttachmentName(" .. "), "forward");
    EXPECT_EQ(sanitizeForwardAttachmentName(""), "forward");
}

TEST(ForwardFiles, DownloadedFileKeepsOnlySafeCharactersAndUsesPlatformPaths)
{
    testsupport::TempDir tmp;
    const QString p = writeTempForForward("bytes", QString::fromUtf8("my report 报告.pdf"), tmp.path());
    const QString name = QFileInfo(p).fileName();
    EXPECT_TRUE(name.startsWith("fwd_"));
    EXPECT_TRUE(name.endsWith("_my_report___.pdf")) << name.toStdString();
    EXPECT_FALSE(p.contains('\\'));
    EXPECT_EQ(forwardFileNameOfPath("/home/ann/docs/plan.md"), "plan.md");
}

TEST(ForwardFiles, MimeTableAndImageNames)
{
    // The table ignores case and knows no images: "photo.png" gets the same fallback as a name
    // without extension. Image types come from forwardImageMimeFromName.
    const std::vector<std::pair<const char*, const char*>> table = {
        {"a.PDF", "application/pdf"}, {"a.doc", "application/msword"},
        {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"a.xls", "application/vnd.ms-excel"}, {"a.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"notes.md", "text/markdown"}, {"notes.markdown", "text/markdown"}, {"photo.png", "application/octet-stream"},
        {"noext", "application/octet-stream"}};
    for (const auto& [name, mime] : table) EXPECT_EQ(mimeForFileExt(name), mime) << name;
    EXPECT_TRUE(isForwardImageExt("A.PNG"));
    EXPECT_TRUE(isForwardImageExt("x.heif"));
    EXPECT_FALSE(isForwardImageExt("x.pdf"));
    EXPECT_EQ(forwardImageMimeFromName("A.PNG"), "image/png");
    EXPECT_EQ(forwardImageMimeFromName("x.heif"), "image/heic");
    EXPECT_EQ(forwardImageMimeFromName("x.jpeg"), "image/jpeg");
}

TEST(ForwardFiles, CaptionsTrimTextAndDropTrailingBlankFragments)
{
    EXPECT_TRUE(forward_caption::text(std::nullopt).isEmpty());
    EXPECT_TRUE(forward_caption::text("   ").isEmpty());
    EXPECT_EQ(forward_caption::text(" hi ").fragments, std::vector<Fragment>{Fragment(TextFragment{"hi"})});
    const MentionFragment ann{.userId = "u1", .display = "Ann"};
    // Only blank text at the end is dropped, so five fragments become three. The leading blank
    // stays because a mention follows it, and " x " keeps its spaces, unlike in text().
    const CaptionContent c = forward_caption::composed(
        {Fragment(TextFragment{" "}), Fragment(ann), Fragment(TextFragment{" x "}), Fragment(TextFragment{" \n"}),
         Fragment(TextFragment{"  "})},
        {ann});
    EXPECT_EQ(c.fragments.size(), 3u);
    EXPECT_EQ(c.fragments[2], Fragment(TextFragment{" x "}));
    EXPECT_TRUE(forward_caption::composed({Fragment(TextFragment{" "})}, {ann}).isEmpty());
}
