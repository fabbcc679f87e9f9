// The downloads page on real widgets against a temporary download folder and preference file:
// the empty and filtered states by the chips, failed rows with Retry and Remove, the sticker
// filter and badge, thumbnails kept while their file is unchanged, a vanished file refreshing on
// double click, the menu on a right click, locate rings, and a download from a loopback server
// that repaints its own row alone at each step; the rows model alone over republished lists.
#include "app/features/chat/presentation/downloads/downloads_page.h"

#include "app/core/downloads/sticker_suggestion.h"
#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/sticker_collection_providers.h"
#include "app/core/viewer/desktop_file_open.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "platform/async/fire_and_forget.h"
#include "platform/http_server/http_server.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QAbstractItemModelTester>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::spinUntil;
using testsupport::TempDir;

namespace {

// A fixture that gives a test its own temporary folder and a container whose preferences, download
// folder and image cache all lie inside it. The page is built only by show(), so a test can place
// files or swap the desktop opener first. Files are written straight to disk; a test that writes
// or deletes them after show() has to refresh the downloads provider, or act on the stale row,
// before the rows follow.
class DownloadsPageTest : public ::testing::Test {
protected:
    DownloadsPageTest()
        : scope({preferenceStoreProvider.overrideWith([this](Ref&) { return std::make_shared<PreferenceStore>(tmp.file("prefs.ini")); }),
                 downloadsFolderProvider.overrideWithValue(tmp.file("downloads")),
                 networkImageCacheProvider.overrideWith([this](Ref&) { return std::make_shared<NetworkImageCache>(tmp.file("images")); })})
    {
        // Opening a file for writing does not create its parent folder, so this has to exist
        // before put() or picture() runs.
        QDir().mkpath(tmp.file("downloads"));
    }
    ~DownloadsPageTest() override
    {
        // The opener is shared by the whole process. Without this, a lambda holding a reference to
        // a finished test's local list would stay installed for the next test.
        desktopFileOpener() = savedOpener;
    }
    void put(const QString& name, const QByteArray& bytes = "x")
    {
        QFile f(tmp.file("downloads/" + name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    // Writes a 64 by 64 picture of one colour, its format taken from the name's suffix. Without a
    // valid `modified` the file keeps the time of the write.
    void picture(const QString& name, QColor colour, QDateTime modified = {})
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(colour);
        image.save(tmp.file("downloads/" + name));
        if (modified.isValid()) {
            QFile f(tmp.file("downloads/" + name));
            // ReadWrite keeps the picture just saved; WriteOnly would truncate it. The file has to
            // be open for its time to be set.
            f.open(QIODevice::ReadWrite);
            f.setFileTime(modified, QFileDevice::FileModificationTime);
        }
    }
    // Replaces an earlier page if there is one, so the returned reference holds until the next
    // call or the end of the fixture.
    DownloadsPageDesktop& show()
    {
        page = std::make_unique<DownloadsPageDesktop>(scope);
        page->resize(900, 600);
        page->show();
        return *page;
    }
    // The names in row order, and only those the current filter lets through.
    QStringList shown() const
    {
        QStringList out;
        for (int r = 0; r < page->rows().rowCount(); ++r) out << page->rows().item(r).fileName;
        return out;
    }
    QWidget* viewport() const { return page->feed()->viewport(); }
    // The colour painted in the middle of the row's leading square.
    QColor leadingColour(const QString& name)
    {
        // The row is asked for before the grab, so the picture shows the viewport as showRow()
        // left it. The point is in logical pixels and is scaled to the picture's own: for a row at
        // x 0 it is 24 + 16 + 20 = 60, read at pixel 120 when the ratio is 2.
        const QRect row = page->showRow(name);
        const QImage shot = viewport()->grab().toImage();
        return shot.pixelColor(QPoint(row.x() + 24 + 16 + 20, row.center().y()) * shot.devicePixelRatio());
    }
    void tapChip(DownloadCategory category)
    {
        // Chips are found by the enum's number, so their order on the page has to match the order
        // of DownloadCategory.
        QWidget* chip = page->chips().at(int(category));
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    }

    // Declared before the container because the constructor's override list already calls
    // tmp.file(). It is also destroyed after the container and the page, which work inside its
    // folder.
    TempDir tmp;
    ProviderContainer scope;
    // Comes after `scope` so that the page is destroyed before the container it was built on.
    std::unique_ptr<DownloadsPageDesktop> page;
    // Taken while the fixture is constructed, before a test body can install its own opener.
    SystemFileOpener savedOpener = desktopFileOpener();
};

// Follows what a model tells its view.
struct ModelEvents {
    // The connections hang on `guard`, so they end with this object and it may go before the model
    // does. The handlers write through `this`, so the object has to stay where it was made.
    explicit ModelEvents(const QAbstractItemModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &guard, [this](const QModelIndex& a, const QModelIndex& b) {
            // A range is spread into single rows: a signal for rows 2 to 4 adds 2, 3 and 4. A row
            // signalled twice is listed twice, which lets a test count repaints.
            for (int r = a.row(); r <= b.row(); ++r) changedRows << r;
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &guard, [this](const QModelIndex&, int a, int b) { inserted += b - a + 1; });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &guard, [this](const QModelIndex&, int a, int b) { removed += b - a + 1; });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &guard, [this] { ++resets; });
        // A layout change counts as a reset, so zero resets means that neither signal came.
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &guard, [this] { ++resets; });
    }
    QObject guard;
    QList<int> changedRows;
    int inserted = 0;
    int removed = 0;
    int resets = 0;
};

// Entries from "a.txt b.png:2": file names, each with its size when it is not 1.
std::vector<DownloadItem> entriesOf(const QString& listing)
{
    // Id and path both come from the name, so the same name in two listings is the same entry, and
    // only its size can differ. "a b:2" gives /d/a with 1 byte and /d/b with 2.
    std::vector<DownloadItem> items;
    for (const QString& word : listing.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(QLatin1Char(':'));
        items.push_back({.id = "/d/" + parts[0], .fileName = parts[0], .localPath = "/d/" + parts[0], .status = DownloadStatus::completed,
                         .totalBytes = parts.size() > 1 ? parts[1].toLongLong() : 1});
    }
    return items;
}

// The reverse of entriesOf(): a size of 1 is left out, so the result compares directly with a
// listing.
QString shownOf(const DownloadsListModel& model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const DownloadItem& item = model.item(r);
        out << (item.totalBytes == 1 ? item.fileName : item.fileName + ":" + QString::number(item.totalBytes));
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

// Shows one listing, then a second, and compares the signals in between with the table. The model
// has to keep the rows whose id stays, and tell the view of the smallest change without a reset.
TEST(DownloadsListModelTest, ARepublishedListTouchesOnlyTheRowsThatChanged)
{
    // `changed` holds row numbers of the new list. From "a b" to "n a b:2", b moves from row 1 to
    // row 2 and is reported as 2; from "a b c d" to "a c:2 d", c is reported as 1.
    struct Case {
        const char* why;
        const char* from;
        const char* to;
        DownloadCategory filter;
        const char* shown;
        QList<int> changed;
        int removed;
        int inserted;
    };
    const Case cases[] = {
        {"a step in place", "a b c", "a b:2 c", DownloadCategory::all, "a b:2 c", {1}, 0, 0},
        {"one gone between, a kept one after it changed", "a b c d", "a c:2 d", DownloadCategory::all, "a c:2 d", {1}, 1, 0},
        {"one new at the top, a kept one changed", "a b", "n a b:2", DownloadCategory::all, "n a b:2", {2}, 0, 1},
        {"one new between", "a b", "a n b", DownloadCategory::all, "a n b", {}, 0, 1},
        {"a change outside the filter", "a.png b.txt c.png", "a.png b.txt:2 c.png", DownloadCategory::image, "a.png c.png", {}, 0, 0},
        {"the filtered rows lose one, a kept one changed", "a.png b.txt c.png d.png", "a.png b.txt d.png:2", DownloadCategory::image,
         "a.png d.png:2", {1}, 1, 0},
        {"everything replaced", "a b", "c d e", DownloadCategory::all, "c d e", {}, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DownloadsListModel model;
        // Checks that every signal leaves the rows it names as it says.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.show(entriesOf(c.from), c.filter, {});
        // Connected after the first show(), so the rows that fill the empty model are not counted.
        ModelEvents events(model);
        // What the rows read while the signals run: the rows between go before the new ones come.
        QStringList during;
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &events.guard, [&] { during << shownOf(model); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &events.guard, [&] { during << shownOf(model); });
        model.show(entriesOf(c.to), c.filter, {});
        EXPECT_EQ(shownOf(model), c.shown);
        EXPECT_EQ(events.changedRows, c.changed);
        EXPECT_EQ(events.removed, c.removed);
        EXPECT_EQ(events.inserted, c.inserted);
        EXPECT_EQ(events.resets, 0);
        // Asked only when rows came in, since `during` can be empty otherwise and last() needs an
        // element. In the case "n a b:2" the kept row b must already read with its new size while
        // the insertion is signalled.
        if (c.inserted > 0) EXPECT_EQ(during.last(), c.shown) << "the rows read while they come in";
        // The lookup by id has to follow every shift of the rows, so each row is taken to its id
        // and back.
        for (int r = 0; r < model.rowCount(); ++r) EXPECT_EQ(model.rowOf(model.item(r).id), r);
    }
}

// Takes one page from an empty folder through the filters to a deletion from the menu. The steps
// build on each other: star.png is gone from disk before the menu part, so only notes.txt is left
// at the end.
TEST_F(DownloadsPageTest, EmptyFilteredAndStickerViews)
{
    DownloadsPageDesktop& p = show();
    EXPECT_EQ(p.emptyText(), "No downloaded files");
    EXPECT_FALSE(p.showsFilterBar());

    picture("star.png", Qt::blue);
    picture("plain.png", Qt::blue);
    put("notes.txt");
    // The stored marks are waited for before one is added, and the refresh comes last, when files
    // and mark are both in place.
    runTask(scope.read(collectedStickerMarksProvider.notifier)->whenLoaded());
    runTask(scope.read(collectedStickerMarksProvider.notifier)->mark("star.png"));
    scope.read(downloadsProvider.notifier)->refresh();
    EXPECT_TRUE(p.showsFilterBar());
    EXPECT_EQ(shown().size(), 3);
    EXPECT_TRUE(p.rowNamed("star.png")->sticker);
    EXPECT_TRUE(spinUntil([&] { return p.hasThumbnail("star.png"); })) << "the picture is decoded off the UI thread";
    // Both pictures have the same content, so what makes a sticker is the mark on the file name.
    EXPECT_FALSE(p.rowNamed("plain.png")->sticker);

    struct Case {
        DownloadCategory filter;
        QStringList names;
        QString empty;
    };
    // A sticker is still a picture, so star.png is expected under both the sticker and the image
    // filter. The archive case has files but no match, and its text differs from that of an empty
    // folder.
    for (const Case& c : {Case{DownloadCategory::sticker, {"star.png"}, ""}, Case{DownloadCategory::document, {"notes.txt"}, ""},
                          Case{DownloadCategory::archive, {}, "No files of this type"}, Case{DownloadCategory::image, {"plain.png", "star.png"}, ""}}) {
        tapChip(c.filter);
        EXPECT_EQ(scope.read(downloadFilterProvider), c.filter);
        QStringList names = shown();
        // Sorted because the pictures are written almost at once and their order is not what is
        // checked here.
        names.sort();
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(p.emptyText(), c.empty);
    }
    QFile::remove(tmp.file("downloads/star.png"));
    scope.read(downloadsProvider.notifier)->refresh();
    tapChip(DownloadCategory::sticker);
    EXPECT_EQ(p.emptyText(), "No files of this type") << "a deleted sticker leaves the list";
    EXPECT_TRUE(scope.read(collectedStickerMarksProvider).contains("star.png")) << "its mark stays";

    // plain.png needs a row again, as the result of rowNamed() is dereferenced below and the
    // sticker filter shows none.
    tapChip(DownloadCategory::all);
    QStringList menu;
    for (const ContextMenuItem& e : p.menuFor(p.rowNamed("plain.png")->item)) menu << e.label;
    EXPECT_EQ(menu, (QStringList{"Forward", "Show in File Explorer", "Add to stickers", "", "Delete"}));
    // A right click on the row opens its menu; "Delete" removes the file.
    const QRect row = p.showRow("plain.png");
    // Sent by hand because QTest's mouse clicks do not produce a context menu event. It carries
    // the point twice, in viewport and in screen coordinates.
    QContextMenuEvent click(QContextMenuEvent::Mouse, row.center(), viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(viewport(), &click);
    DesktopContextMenu* open = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (open = openDesktopContextMenu(&p)) != nullptr; })) << "no menu on a right click";
    ContextMenuRow* remove = nullptr;
    for (ContextMenuRow* r : open->rows())
        if (r->item().label == "Delete") remove = r;
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(tmp.file("downloads/plain.png")); }));
    EXPECT_EQ(shown(), QStringList{"notes.txt"});
}

// Follows a failed entry through a retry that fails again to its removal, then a row whose file
// was deleted behind the page's back.
TEST_F(DownloadsPageTest, FailedRowsRetryOrRemoveAndAVanishedFileRefreshes)
{
    DownloadsPageDesktop& p = show();
    std::shared_ptr<DownloadsNotifier> downloads = scope.read(downloadsProvider.notifier);
    // Relies on nothing listening on this loopback port. The download throws to its caller, and
    // the entry stays in the list as a failed row.
    EXPECT_ANY_THROW(runTask(downloads->download("http://127.0.0.1:9/none", "lost.bin")));
    ASSERT_TRUE(p.rowNamed("lost.bin"));
    EXPECT_EQ(downloadRowMetaText(p.rowNamed("lost.bin")->item), "Download failed");
    ASSERT_EQ(p.textActions("lost.bin").size(), 2);
    EXPECT_TRUE(p.textActions("lost.bin").at(0)->isVisible());
    const QString firstId = p.rowNamed("lost.bin")->item.id;
    QTest::mouseClick(p.textActions("lost.bin").at(0), Qt::LeftButton);
    ASSERT_TRUE(p.rowNamed("lost.bin"));
    EXPECT_NE(p.rowNamed("lost.bin")->item.id, firstId) << "retry makes a new entry";
    // The retry runs on its own, and its row has no text actions until it has failed too. Only
    // then is there a Remove, at index 1 after Retry, to click.
    ASSERT_TRUE(spinUntil([&] { return !p.textActions("lost.bin").isEmpty(); }));
    QTest::mouseClick(p.textActions("lost.bin").at(1), Qt::LeftButton);
    EXPECT_FALSE(p.rowNamed("lost.bin")) << "remove drops it at once";

    put("gone.txt");
    downloads->refresh();
    ASSERT_TRUE(p.rowNamed("gone.txt"));
    // No refresh follows, so the row is stale and the double click is the first to find the file
    // missing.
    QFile::remove(tmp.file("downloads/gone.txt"));
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, p.showRow("gone.txt").center());
    EXPECT_FALSE(p.rowNamed("gone.txt")) << "a double click on a vanished file refreshes";
}

TEST_F(DownloadsPageTest, ADoubleClickOpensAPictureInTheViewerAndOtherFilesWithTheDesktop)
{
    QStringList opened;
    // The comma expression records the path and then returns true, so no real program is started.
    // The fixture's destructor puts the old opener back before another test runs.
    desktopFileOpener() = [&opened](const QString& path) { return opened << path, true; };
    put("notes.txt");
    picture("photo.png", Qt::red);
    DownloadsPageDesktop& p = show();
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, p.showRow("notes.txt").center());
    EXPECT_TRUE(spinUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened, QStringList{tmp.file("downloads/notes.txt")});
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, p.showRow("photo.png").center());
    EXPECT_TRUE(spinUntil([&] { return p.findChild<ImageViewerController*>() != nullptr; })) << "a picture goes to the viewer";
    EXPECT_EQ(opened.size(), 1) << "not to the desktop's handler";
}

TEST_F(DownloadsPageTest, AThumbnailIsKeptWhileItsFileIsUnchanged)
{
    // Dated a minute back so that the rewrite below surely gets another modification time, even
    // where the file system keeps coarse times.
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-60);
    picture("photo.png", Qt::red, earlier);
    put("notes.txt");
    DownloadsPageDesktop& p = show();
    ASSERT_TRUE(spinUntil([&] { return p.hasThumbnail("photo.png"); }));
    EXPECT_EQ(leadingColour("photo.png"), QColor(Qt::red));

    scope.read(downloadsProvider.notifier)->refresh();
    // Checked without running the event loop, so a thumbnail that was dropped and decoded again
    // would not be back yet.
    EXPECT_TRUE(p.hasThumbnail("photo.png")) << "the same file is not decoded again";
    picture("photo.png", Qt::green);
    scope.read(downloadsProvider.notifier)->refresh();
    // hasThumbnail() alone could still be answered by the old red picture, so the colour is waited
    // for as well.
    ASSERT_TRUE(spinUntil([&] { return p.hasThumbnail("photo.png") && leadingColour("photo.png") == QColor(Qt::green); }))
        << "a changed file shows its new picture";
}

// Compares the model's signals with the publishes of the downloads provider over one whole
// download, then does the same for a single sticker mark.
TEST_F(DownloadsPageTest, ADownloadRepaintsItsOwnRowAloneAtEachStep)
{
    for (int i = 0; i < 30; ++i) put(QStringLiteral("file %1.txt").arg(i));
    const QByteArray body(2 * 1024 * 1024, 'd');
    // The handler holds `body` by reference, which works because `body` is declared before the
    // server and so outlives it.
    HttpServer server([&body](HttpRequest) -> Task<HttpResponse> { co_return HttpResponse::text(200, body, "application/octet-stream"); });
    ASSERT_TRUE(server.listen());
    DownloadsPageDesktop& p = show();
    const QList<QWidget*> chips = p.chips();
    // Connected after show(), so the 30 files already listed do not count as insertions.
    ModelEvents events(p.rows());
    std::shared_ptr<DownloadsNotifier> downloads = scope.read(downloadsProvider.notifier);
    bool landed = false;
    int steps = 0;
    ProviderSubscription publishes = scope.listen(downloadsProvider, [&steps](const std::vector<DownloadItem>& items) {
        // Counts only publishes with bytes received: the entry's first appearance is an insertion,
        // not a repaint. The running download is expected at the front of the list.
        if (!items.empty() && items.front().status == DownloadStatus::downloading && items.front().receivedBytes > 0) ++steps;
    });
    // The coroutine gets its values as parameters, which its frame keeps. Captures would live in
    // the temporary lambda, gone after this statement while the download still runs. `landed` is
    // passed by pointer and outlives the wait below.
    fireAndForget("test.download", [](std::shared_ptr<DownloadsNotifier> d, QString url, bool* done) -> Task<void> {
        co_await d->download(std::move(url), QStringLiteral("big.bin"));
        *done = true;
    }(downloads, server.origin() + "/big.bin", &landed));
    ASSERT_TRUE(spinUntil([&] { return landed; }));
    // One row in while it runs, and out for the landed file's row at the end.
    EXPECT_EQ(events.inserted, 2);
    EXPECT_EQ(events.removed, 1);
    EXPECT_EQ(events.resets, 0);
    EXPECT_GE(steps, 1);
    // The round brackets make a list of `steps` zeros, so 3 steps expect {0, 0, 0}, the download
    // being row 0. Braces would make the two values {3, 0}.
    EXPECT_EQ(events.changedRows, QList<int>(steps, 0)) << "each step repaints the download's own row, once";
    EXPECT_EQ(p.chips(), chips) << "nothing of the page is made again";
    EXPECT_EQ(p.rows().rowCount(), 31);
    EXPECT_EQ(p.rowNamed("big.bin")->item.status, DownloadStatus::completed);

    // One entry changing touches its row alone.
    events.changedRows.clear();
    runTask(scope.read(collectedStickerMarksProvider.notifier)->whenLoaded());
    runTask(scope.read(collectedStickerMarksProvider.notifier)->mark("file 3.txt"));
    EXPECT_TRUE(events.changedRows.isEmpty()) << "a mark on a file that is no picture changes nothing";
    picture("face.png", Qt::blue);
    downloads->refresh();
    // Cleared after the refresh, so that only the signals caused by the mark are left to check.
    events.changedRows.clear();
    events.inserted = 0;
    runTask(scope.read(collectedStickerMarksProvider.notifier)->mark("face.png"));
    // An entry for a file on disk has its full path as id, which is what rowOf() is given here.
    // Exactly one signal for that one row is expected.
    EXPECT_EQ(events.changedRows, QList<int>{p.rows().rowOf(tmp.file("downloads/face.png"))});
    EXPECT_EQ(events.inserted, 0);
}
