// The downloads page on real widgets against a temporary download folder and preference file:
// the empty and filtered states, failed cards with Retry and Remove, the sticker filter and
// badge, a vanished file refreshing on double click, the menu, and locate rings.
#include "app/features/chat/presentation/downloads/downloads_page.h"

#include "app/core/downloads/sticker_suggestion.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/sticker_collection_providers.h"
#include "app/core/widgets/shared/app_button.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::spinUntil;
using testsupport::TempDir;

namespace {

class DownloadsPageTest : public ::testing::Test {
protected:
    DownloadsPageTest()
        : scope({preferenceStoreProvider.overrideWith([this](Ref&) { return std::make_shared<PreferenceStore>(tmp.file("prefs.ini")); }),
                 downloadsFolderProvider.overrideWithValue(tmp.file("downloads"))})
    {
        QDir().mkpath(tmp.file("downloads"));
    }
    void put(const QString& name, const QByteArray& bytes = "x")
    {
        QFile f(tmp.file("downloads/" + name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    DownloadsPageDesktop& show()
    {
        page = std::make_unique<DownloadsPageDesktop>(scope);
        page->resize(900, 600);
        page->show();
        return *page;
    }
    QStringList shown() const
    {
        QStringList out;
        for (DownloadCard* c : page->cards()) out << c->item().fileName;
        return out;
    }

    TempDir tmp;
    ProviderContainer scope;
    std::unique_ptr<DownloadsPageDesktop> page;
};

} // namespace

TEST_F(DownloadsPageTest, EmptyFilteredAndStickerViews)
{
    DownloadsPageDesktop& p = show();
    EXPECT_EQ(p.emptyText(), "No downloaded files");
    EXPECT_FALSE(p.showsFilterBar());

    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::blue);
    image.save(tmp.file("downloads/star.png"));
    image.save(tmp.file("downloads/plain.png"));
    put("notes.txt");
    runTask(scope.read(collectedStickerMarksProvider.notifier)->whenLoaded());
    runTask(scope.read(collectedStickerMarksProvider.notifier)->mark("star.png"));
    scope.read(downloadsProvider.notifier)->refresh();
    EXPECT_TRUE(p.showsFilterBar());
    EXPECT_EQ(shown().size(), 3);
    EXPECT_TRUE(p.cardNamed("star.png")->sticker());
    EXPECT_TRUE(p.cardNamed("star.png")->hasThumbnail());
    EXPECT_FALSE(p.cardNamed("plain.png")->sticker());

    struct Case {
        DownloadCategory filter;
        QStringList names;
        QString empty;
    };
    for (const Case& c : {Case{DownloadCategory::sticker, {"star.png"}, ""}, Case{DownloadCategory::document, {"notes.txt"}, ""},
                          Case{DownloadCategory::archive, {}, "No files of this type"}}) {
        scope.read(downloadFilterProvider.notifier)->setState(c.filter);
        EXPECT_EQ(shown(), c.names);
        EXPECT_EQ(p.emptyText(), c.empty);
    }
    QFile::remove(tmp.file("downloads/star.png"));
    scope.read(downloadsProvider.notifier)->refresh();
    scope.read(downloadFilterProvider.notifier)->setState(DownloadCategory::sticker);
    EXPECT_EQ(p.emptyText(), "No files of this type") << "a deleted sticker leaves the list";
    EXPECT_TRUE(scope.read(collectedStickerMarksProvider).contains("star.png")) << "its mark stays";

    QStringList menu;
    scope.read(downloadFilterProvider.notifier)->setState(DownloadCategory::all);
    for (const ContextMenuItem& e : p.menuFor(p.cardNamed("plain.png")->item())) menu << e.label;
    EXPECT_EQ(menu, (QStringList{"Forward", "Show in File Explorer", "Add to stickers", "", "Delete"}));
    for (const ContextMenuItem& e : p.menuFor(p.cardNamed("plain.png")->item()))
        if (e.label == "Delete") e.onTap();
    EXPECT_FALSE(QFile::exists(tmp.file("downloads/plain.png")));
    EXPECT_EQ(shown(), QStringList{"notes.txt"});
}

TEST_F(DownloadsPageTest, FailedCardsRetryOrRemoveAndAVanishedFileRefreshes)
{
    DownloadsPageDesktop& p = show();
    std::shared_ptr<DownloadsNotifier> downloads = scope.read(downloadsProvider.notifier);
    EXPECT_ANY_THROW(runTask(downloads->download("http://127.0.0.1:9/none", "lost.bin")));
    DownloadCard* failed = p.cardNamed("lost.bin");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->metaText(), "Download failed");
    ASSERT_EQ(failed->textActions().size(), 2);
    const QString firstId = failed->item().id;
    QTest::mouseClick(failed->textActions().at(0), Qt::LeftButton);
    ASSERT_TRUE(p.cardNamed("lost.bin"));
    EXPECT_NE(p.cardNamed("lost.bin")->item().id, firstId) << "retry makes a new entry";
    ASSERT_TRUE(spinUntil([&] { return p.cardNamed("lost.bin") && !p.cardNamed("lost.bin")->textActions().isEmpty(); }));
    QTest::mouseClick(p.cardNamed("lost.bin")->textActions().at(1), Qt::LeftButton);
    EXPECT_FALSE(p.cardNamed("lost.bin")) << "remove drops it at once";

    put("gone.txt");
    downloads->refresh();
    ASSERT_TRUE(p.cardNamed("gone.txt"));
    QFile::remove(tmp.file("downloads/gone.txt"));
    DownloadCard* card = p.cardNamed("gone.txt");
    QTest::mouseDClick(card, Qt::LeftButton, {}, card->rect().center());
    EXPECT_FALSE(p.cardNamed("gone.txt")) << "a double click on a vanished file refreshes";
}

TEST_F(DownloadsPageTest, LocatingAShownFileRingsItEachTime)
{
    put("a.txt");
    DownloadsPageDesktop& p = show();
    const QString id = p.cardNamed("a.txt")->item().id;
    scope.read(downloadLocateProvider.notifier)->locate(id);
    EXPECT_EQ(p.ringsPlayed(id), 1);
    scope.read(downloadLocateProvider.notifier)->locate(id);
    EXPECT_EQ(p.ringsPlayed(id), 2);
    scope.read(downloadsUnseenProvider.notifier)->markLanded();
    EXPECT_TRUE(spinUntil([&] { return !scope.read(downloadsUnseenProvider); })) << "the shown page clears a landing";
}
