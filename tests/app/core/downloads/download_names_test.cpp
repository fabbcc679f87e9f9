/*
 * Checks the text rules behind downloads: which kind and category a file name falls into, how
 * sizes and times are written, and how chat attachments and mini app downloads are named. Each
 * test calls free functions directly and compares plain results, so the tests share no state and
 * can run in any order. Times are built from local date parts and handed over as epoch
 * milliseconds, so the expected digits follow the machine's own time zone.
 */
#include "app/core/downloads/download_names.h"

#include "app/l10n/app_localizations.h"

#include <QDateTime>

#include <gtest/gtest.h>

TEST(DownloadNames, KindsAndCategoriesByExtension)
{
    struct Case {
        const char* name;
        DownloadKind kind;
        DownloadCategory category;
    };
    // The name alone decides and no file is opened. Case is ignored (JPEG), a name without a dot
    // falls to other, and ".pdf" still counts as a PDF although nothing stands before the dot.
    for (const Case& c : {Case{"photo.JPEG", DownloadKind::image, DownloadCategory::image},
                          Case{"notes.markdown", DownloadKind::doc, DownloadCategory::document},
                          Case{"backup.tar.gz", DownloadKind::archive, DownloadCategory::archive},
                          Case{"README", DownloadKind::other, DownloadCategory::other},
                          Case{".pdf", DownloadKind::pdf, DownloadCategory::document},
                          Case{"clip.webm", DownloadKind::video, DownloadCategory::media},
                          Case{"song.flac", DownloadKind::audio, DownloadCategory::media},
                          Case{"deck.key", DownloadKind::slides, DownloadCategory::document}}) {
        EXPECT_EQ(downloadKindFromName(c.name), c.kind) << c.name;
        EXPECT_TRUE(categoryMatchesName(c.category, c.name)) << c.name;
        EXPECT_TRUE(categoryMatchesName(DownloadCategory::all, c.name));
        EXPECT_FALSE(categoryMatchesName(DownloadCategory::sticker, c.name)) << "stickers are told apart by marks";
    }
    const AppLocalizations& en = lookupAppLocalizations(AppLocale::fromTag(u"en"));
    EXPECT_EQ(downloadKindLabel(en, DownloadKind::pdf), "PDF");
    EXPECT_EQ(downloadKindLabel(en, DownloadKind::other), "File");
    QStringList chips;
    // The labels are gathered in the order of kDownloadCategories, so reordering that constant
    // fails the comparison below just as a changed label would.
    for (DownloadCategory c : kDownloadCategories) chips << downloadCategoryLabel(en, c);
    EXPECT_EQ(chips, (QStringList{"All", "Image", "Audio & video", "Document", "Archive", "Other", "Stickers"}));
}

TEST(DownloadNames, SizeTexts)
{
    // Zero and negative sizes give an empty text. Units step by 1024: 1536 / 1024 gives "1.5 KB",
    // while 102400 / 1024 is written "100 KB" without a decimal. 2048 GB is not turned into a
    // larger unit.
    const std::pair<int64_t, const char*> cases[] = {{0, ""},           {-5, ""},          {512, "512 B"},
                                                     {1023, "1023 B"},  {1024, "1.0 KB"},  {1536, "1.5 KB"},
                                                     {102400, "100 KB"}, {120LL << 20, "120 MB"},
                                                     {2048LL << 30, "2048 GB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(humanFileSize(bytes), text) << bytes;
}

TEST(DownloadNames, TimeTextsFollowTheYear)
{
    EXPECT_EQ(downloadTimeLabel(std::nullopt), "");
    EXPECT_EQ(downloadTimeLabel(0), "");
    // The year is taken from the clock because the label has a shorter form for the current year;
    // a fixed year would stop matching once that year is over.
    const QDateTime thisYear(QDate(QDate::currentDate().year(), 3, 4), QTime(5, 6));
    const QString recent = downloadTimeLabel(thisYear.toMSecsSinceEpoch());
    EXPECT_TRUE(recent.contains("05:06") && recent.contains("3/4")) << recent.toStdString();
    const QString old = downloadTimeLabel(QDateTime(QDate(2019, 3, 4), QTime(5, 6)).toMSecsSinceEpoch());
    EXPECT_TRUE(old.contains("2019") && !old.contains("05:06")) << old.toStdString();
}

TEST(DownloadNames, ChatAttachmentNames)
{
    const int64_t at = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)).toMSecsSinceEpoch();
    // 95 + 5 makes 100 characters. The limit is 80 and a normal extension survives the cut, so 75
    // letters of the stem remain before ".docx".
    const QString hundred = QString(95, 'a') + ".docx";
    // An extension this long is not protected: the 100 characters are simply cut at 80, which
    // leaves only letters of the stem.
    const QString longExt = QString(87, 'a') + ".abcdefghijkl"; // 13 characters with the dot
    struct Case {
        QString label;
        int64_t at;
        QString kind;
        std::optional<QString> own;
        QString expected;
    };
    // For an image the sender's name gives only its extension, in lower case; for a file the name
    // itself is kept, without its folders and the forbidden "?". A time of 0 prints as zeros, a
    // label with no usable character becomes "chat", and a missing name gives .bin or .mp4 by
    // kind.
    for (const Case& c : {Case{"Team  Alpha", at, "image", "IMG_1.PNG", "image_Team_Alpha_20250102_030405.png"},
                          Case{"x", at, "file", "C:\\docs\\plan?.txt", "plan.txt"},
                          Case{"x", 0, "file", std::nullopt, "file_x_00000000_000000.bin"},
                          Case{"<>|*", 0, "video", std::nullopt, "video_chat_00000000_000000.mp4"},
                          Case{"x", 0, "file", hundred, QString(75, 'a') + ".docx"},
                          Case{"x", 0, "file", longExt, longExt.left(80)}})
        EXPECT_EQ(composeChatDownloadName(c.label, c.at, c.kind, c.own), c.expected) << c.expected.toStdString();
}

TEST(DownloadNames, MiniAppDownloadNamesAndMimeExtensions)
{
    struct Case {
        std::optional<QString> mime;
        std::optional<QString> suggested;
        std::optional<QString> url;
        QString expected;
    };
    // A suggested name wins over the address, and folders in it are dropped. Only the https
    // address here lends its last path part; the data and ftp ones fall back to "download". The
    // MIME type adds an extension only where there is none: "report.pdf" stays as it is, while the
    // bare dot of "name." does not count, hence "name..pdf".
    for (const Case& c : {Case{"text/csv", std::nullopt, "https://h/files/", "files.csv"},
                          Case{"text/csv", std::nullopt, "data:text/csv,a,b", "download.csv"},
                          Case{"image/png", "../../shot", std::nullopt, "shot.png"},
                          Case{"image/png", "report.pdf", "https://h/x.bin", "report.pdf"},
                          Case{std::nullopt, std::nullopt, "ftp://h/a.txt", "download"},
                          Case{"application/pdf", "name.", std::nullopt, "name..pdf"}})
        EXPECT_EQ(zandelDownloadName(c.mime, c.suggested, c.url), c.expected) << c.expected.toStdString();
    EXPECT_EQ(extensionForMimeType(QString("Image/PNG; charset=x")), "png");
    EXPECT_EQ(extensionForMimeType(QString("application/x-nothing")), "");
}
