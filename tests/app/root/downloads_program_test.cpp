// The downloads page as a new user meets it, in the program's own window against the local
// service: an attachment of "Files tour" saved into the program's downloads list lands in the download
// folder, marks the rail, shows on the page, opens and is revealed from there; the filter
// chips narrow the list. A saved picture opens in the program's viewer window on a double
// click; a 200 MB download repaints its own row alone at each step. With HALVORN_SCREENS_DIR set
// the pages are saved in both themes.
#include "tests/app/root/program_fixture.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/network/env.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/router/app_routes.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/dialog_action_bar.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/features/chat/presentation/downloads/downloads_page.h"
#include "app/features/chat/presentation/media/transcript_media_binding.h"
#include "app/features/shell/logic/shell_ports.h"
#include "platform/async/fire_and_forget.h"
#include "tests/support/run_task.h"
#include "tests/support/runner_image_viewer.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QListView>
#include <QScrollBar>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace testsupport;

namespace {

TEST(DownloadsProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("DownloadsProgramTest");
}

class DownloadsProgramTest : public ProgramFixture {
protected:
    testsupport::RunnerImageViewer& runnerViewer = testsupport::RunnerImageViewer::forProcess();
    template <typename W> W* visible() const
    {
        for (W* w : window().findChildren<W*>())
            if (w->isVisible()) return w;
        return nullptr;
    }
    // The address of the attachment named `name` in the conversation titled `title`, as its
    // bubble resolves it, from the frames the service keeps.
    QString attachmentUrl(const QString& title, const QString& name)
    {
        QString chatId;
        settleUntil([&] {
            for (const Chat& chat : scope().read(chatListProvider).items)
                if (chat.title == title) chatId = chat.id;
            return !chatId.isEmpty();
        });
        const QRegularExpression pattern("\"(/files/[^\"]*/" + QRegularExpression::escape(name) + ")\"");
        for (const Json& frame : service->storedFrames(chatId))
            if (const QRegularExpressionMatch m = pattern.match(QString::fromStdString(frame.dump())); m.hasMatch())
                return Env::resolveFileUrl(m.captured(1));
        return {};
    }
    void startDownload(const QString& title, const QString& name)
    {
        const QString url = attachmentUrl(title, name);
        ASSERT_FALSE(url.isEmpty()) << name.toStdString();
        fireAndForget("test.download", [](std::shared_ptr<DownloadsNotifier> d, QString u, QString n) -> Task<void> {
            co_await d->download(std::move(u), std::move(n));
        }(scope().read(downloadsProvider.notifier), url, name));
    }
    std::optional<DownloadItem> item(const QString& name) const
    {
        for (const DownloadItem& i : scope().read(downloadsProvider))
            if (i.fileName == name) return i;
        return std::nullopt;
    }
    // Signed in, the attachment `name` of "Files tour" saved, and the Files tab shown with it;
    // null when it does not come to that.
    DownloadsPageDesktop* pageWithSaved(const QString& name)
    {
        signIn(kDemoPhoneA);
        startDownload("Files tour", name);
        if (!settleUntil([&] { return item(name) && item(name)->status == DownloadStatus::completed; })) return nullptr;
        go(app_paths::downloads);
        DownloadsPageDesktop* page = nullptr;
        return settleUntil([&] { return (page = visible<DownloadsPageDesktop>()) && page->rowNamed(name); }) ? page : nullptr;
    }
    // The button of a shown dialog with that text.
    AppButton* dialogButton(const QString& text) const
    {
        for (auto* dialog : window().findChildren<AppDialogFrame*>())
            if (dialog->isVisible() && dialog->actionBar())
                for (AppButton* b : dialog->actionBar()->buttons())
                    if (b->text() == text) return b;
        return nullptr;
    }
};

TEST_F(DownloadsProgramTest, AnAttachmentSavedFromTheRoomShowsOnTheFilesPageAndOpensAndRevealsFromThere)
{
    QStringList opened;
    QStringList revealed;
    desktopFileOpener() = [&opened](const QString& path) { return opened << path, true; };
    desktopFileRevealer() = [&revealed](const QString& path) { return revealed << path, true; };
    startProgram();
    signIn(kDemoPhoneA);

    go(app_paths::downloads);
    DownloadsPageDesktop* page = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (page = visible<DownloadsPageDesktop>()) != nullptr; }));
    EXPECT_EQ(page->emptyText(), "No downloaded files");
    EXPECT_FALSE(page->showsFilterBar());
    saveScreen("downloads-page-empty");

    go(app_paths::chat);
    // Saved from the bubble's own menu in the room: a right click on the song, then "Download".
    ASSERT_TRUE(settleUntil([&] { return clickChatListRow([](const ChatListRow& r) { return r.title == "Files tour"; }); }));
    ChatRoomPage* room = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (room = visible<ChatRoomPage>()) && room->args().isGroup; }));
    // The song's message once its bubble is within the viewport.
    const auto songRow = [&]() -> QString {
        TranscriptView* view = room->transcript()->view();
        for (const auto& [index, rect] : view->realisedRowsByIndex()) {
            const Message& m = view->rows().messages.at(index);
            for (const Fragment& f : m.fragments)
                if (const auto* media = f.as<MediaFragment>(); media && media->name == QStringLiteral("song.mp3") && rect.top() >= 0 &&
                                                                rect.bottom() < view->viewport()->height() && view->realisedLayout(m.id))
                    return m.id;
        }
        return {};
    };
    // Upwards a page at a time until the song's bubble is laid out (from the test's loop).
    QString song;
    for (int step = 0; step < 40 && (song = songRow()).isEmpty(); ++step) {
        QScrollBar* bar = room->transcript()->view()->verticalScrollBar();
        bar->setValue(bar->value() - bar->pageStep());
        settle(150);
    }
    ASSERT_FALSE(song.isEmpty()) << "the song's bubble is not in the room";
    TranscriptView* view = room->transcript()->view();
    int top = -1;
    for (const auto& [index, rect] : view->realisedRowsByIndex())
        if (view->rows().messages.at(index).id == song) top = rect.top();
    ASSERT_GE(top, 0) << "the song's bubble is above the viewport";
    // The song is the message's second file: its card fills the lower half of the bubble.
    const QRect bubble = view->realisedLayout(song)->bubbleRect();
    const QPoint at = QPoint(bubble.center().x(), bubble.bottom() - bubble.height() / 4) + QPoint(0, top);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &menuEvent);
    DesktopContextMenu* songMenu = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (songMenu = openDesktopContextMenu(&window())) != nullptr; }));
    ContextMenuRow* downloadRow = nullptr;
    for (ContextMenuRow* r : songMenu->rows())
        if (r->item().label == "Download") downloadRow = r;
    ASSERT_TRUE(downloadRow) << "no Download in the song's menu";
    QTest::mouseClick(downloadRow, Qt::LeftButton, {}, downloadRow->rect().center());
    std::vector<DownloadItem> items;
    ASSERT_TRUE(settleUntil([&] {
        items = scope().read(downloadsProvider);
        return !items.empty() && items.front().status == DownloadStatus::completed;
    })) << "the download did not land";
    EXPECT_EQ(items.front().fileName, "song.mp3");
    EXPECT_TRUE(QFileInfo(items.front().localPath).absolutePath().endsWith("/Documents/halvorn_downloads"));
    EXPECT_TRUE(scope().read(downloadsSummaryProvider).unseen) << "the rail's dot while the page is not shown";

    go(app_paths::downloads);
    ASSERT_TRUE(settleUntil([&] { return (page = visible<DownloadsPageDesktop>()) && page->rowNamed("song.mp3"); }));
    ASSERT_TRUE(settleUntil([&] { return !scope().read(downloadsSummaryProvider).unseen; })) << "the page clears the dot";
    EXPECT_TRUE(page->showsFilterBar());
    // The folder actions stand inside the header's bar, clear of its top and bottom edges.
    const auto* bar = page->findChild<DesktopFeedHeader*>();
    ASSERT_TRUE(bar);
    for (QWidget* action : {page->openFolderButton(), page->changeFolderButton()}) {
        const QRect place(action->mapTo(bar, QPoint(0, 0)), action->size());
        EXPECT_GE(place.top(), 4) << action->objectName().toStdString() << " touches the window's top edge";
        EXPECT_LE(place.bottom(), bar->height() - 5) << action->objectName().toStdString() << " reaches over the header's edge";
    }
    saveScreen("downloads-page-light");

    QTest::mouseDClick(page->feed()->viewport(), Qt::LeftButton, {}, page->showRow("song.mp3").center());
    EXPECT_TRUE(settleUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{items.front().localPath});
    const DownloadItem saved = page->rowNamed("song.mp3")->item;
    for (const ContextMenuItem& entry : page->menuFor(saved))
        if (entry.label == "Show in File Explorer") entry.onTap();
    EXPECT_EQ(revealed, QStringList{items.front().localPath});
    QStringList menu;
    for (const ContextMenuItem& entry : page->menuFor(saved)) menu << entry.label;
    EXPECT_EQ(menu, (QStringList{"Forward", "Show in File Explorer", "", "Delete"})) << "no sticker entry for a song";

    // Chips narrow the list; the filter outlives the page.
    ASSERT_EQ(page->chips().size(), 7);
    QTest::mouseClick(page->chips().at(1), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return page->emptyText() == "No files of this type"; }));
    go(app_paths::chat);
    go(app_paths::downloads);
    ASSERT_TRUE(settleUntil([&] { return (page = visible<DownloadsPageDesktop>()) != nullptr; }));
    EXPECT_EQ(page->emptyText(), "No files of this type");
    QTest::mouseClick(page->chips().at(2), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return page->rowNamed("song.mp3").has_value(); }));

    auto* header = page->findChild<DesktopFeedHeader*>();
    ASSERT_TRUE(header);
    const QColor lightTitle = header->titleLabel()->palette().color(QPalette::WindowText);
    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    saveScreen("downloads-page-dark");
    settle(100);
    EXPECT_NE(header->titleLabel()->palette().color(QPalette::WindowText), lightTitle) << "the title follows the theme";
    EXPECT_EQ(header->titleLabel()->palette().color(QPalette::WindowText), KitRoles::textPrimary(AppPaletteContext::palette(header)));
}

TEST_F(DownloadsProgramTest, ASmallSquareImageIsOfferedAsAStickerAndACutDownloadFails)
{
    startProgram();
    signIn(kDemoPhoneA);
    go(app_paths::downloads);
    DownloadsPageDesktop* page = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (page = visible<DownloadsPageDesktop>()) != nullptr; }));

    startDownload("Files tour", "sun-sticker.png");
    AppButton* add = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (add = dialogButton("Add as sticker")) != nullptr; })) << "no sticker prompt";
    saveScreen("downloads-sticker-prompt");
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
    ASSERT_TRUE(settleUntil([&] { return dialogButton("Add as sticker") == nullptr; }));
    ASSERT_EQ(page->chips().size(), 7);
    QTest::mouseClick(page->chips().last(), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return page->rowNamed("sun-sticker.png").has_value(); })) << "the sticker filter lists the kept image";

    // An animated picture qualifies whatever its size; "Don't ask again" ends the offers.
    startDownload("Files tour", "blink.gif");
    AppButton* never = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (never = dialogButton("Don't ask again")) != nullptr; })) << "no offer for the GIF";
    QTest::mouseClick(never, Qt::LeftButton, {}, never->rect().center());
    ASSERT_TRUE(settleUntil([&] { return item("blink.gif") && item("blink.gif")->status == DownloadStatus::completed; }));
    EXPECT_FALSE(page->rowNamed("blink.gif")) << "declined: not among the stickers";
    saveScreen("downloads-sticker-filter");

    // Served slowly without a length: it lands whole in the end.
    QTest::mouseClick(page->chips().first(), Qt::LeftButton);
    startDownload("Files tour", "slow-archive.zip");
    ASSERT_TRUE(settleUntil([&] { return item("slow-archive.zip") && item("slow-archive.zip")->status == DownloadStatus::completed; }));
    EXPECT_EQ(QFileInfo(item("slow-archive.zip")->localPath).size(), 16 * 16 * 1024);

    // Half of its declared length, then the line closes: a failed card, no file left; it stays
    // listed until the next refresh.
    startDownload("Files tour", "cut-report.pdf");
    ASSERT_TRUE(settleUntil([&] { return item("cut-report.pdf") && item("cut-report.pdf")->status == DownloadStatus::failed; }))
        << "a cut answer is no finished download";
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(item("sun-sticker.png")->localPath).absolutePath() + "/cut-report.pdf"));
    ASSERT_TRUE(settleUntil([&] { return page->rowNamed("cut-report.pdf").has_value(); }));
    saveScreen("downloads-failed");
    EXPECT_EQ(dialogButton("Add as sticker"), nullptr) << "no further offers after Don't ask again";
}

TEST_F(DownloadsProgramTest, ADoubleClickedPictureOpensInTheProgramsViewerWindow)
{
    startProgram();
    DownloadsPageDesktop* page = pageWithSaved("photo.png");
    ASSERT_TRUE(page) << "the Files tab does not show the saved picture";
    // The small picture is offered as a sticker first; the offer is put aside.
    AppButton* notNow = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (notNow = dialogButton("Cancel")) != nullptr; })) << "no sticker prompt";
    QTest::mouseClick(notNow, Qt::LeftButton, {}, notNow->rect().center());
    ASSERT_TRUE(settleUntil([&] { return dialogButton("Cancel") == nullptr; }));
    ASSERT_TRUE(settleUntil([&] { return page->hasThumbnail("photo.png"); })) << "no thumbnail for the picture";
    saveScreen("downloads-page-picture");

    QTest::mouseDClick(page->feed()->viewport(), Qt::LeftButton, {}, page->showRow("photo.png").center());
    ASSERT_TRUE(settleUntil([&] { return runnerViewer.window() && runnerViewer.window()->isVisible(); })) << "the viewer did not open";
    EXPECT_EQ(runnerViewer.window()->windowTitle(), "photo.png");
    runnerViewer.window()->close();
    QApplication::setActiveWindow(&window());
}

TEST_F(DownloadsProgramTest, A200MbDownloadWithTheTabOpenChangesItsOwnRowAloneAtEachStep)
{
    const QByteArray body(200 * 1024 * 1024, 'b');
    fake.route("GET", "/big/archive-200mb.zip").handle([&body](const RecordedRequest&) {
        return FakeResponse::status(200, body, "application/zip");
    });
    startProgram();
    DownloadsPageDesktop* page = pageWithSaved("budget.pdf");
    ASSERT_TRUE(page) << "the Files tab does not show the saved file";

    struct Seen {
        QList<int> changedRows;
        int inserted = 0;
        int removed = 0;
        int resets = 0;
    } seen;
    QObject watch;
    const QAbstractItemModel& rows = page->rows();
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, &watch, [&seen](const QModelIndex& a, const QModelIndex& b) {
        for (int r = a.row(); r <= b.row(); ++r) seen.changedRows << r;
    });
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted, &watch, [&seen](const QModelIndex&, int a, int b) { seen.inserted += b - a + 1; });
    QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, &watch, [&seen](const QModelIndex&, int a, int b) { seen.removed += b - a + 1; });
    QObject::connect(&rows, &QAbstractItemModel::modelReset, &watch, [&seen] { ++seen.resets; });
    QObject::connect(&rows, &QAbstractItemModel::layoutChanged, &watch, [&seen] { ++seen.resets; });
    const QList<QWidget*> widgetsBefore = page->findChildren<QWidget*>();
    // Each publish of the list that moves the download on is a step the page must follow.
    int steps = 0;
    ProviderSubscription publishes = scope().listen(downloadsProvider, [&steps](const std::vector<DownloadItem>& items) {
        if (!items.empty() && items.front().status == DownloadStatus::downloading && items.front().receivedBytes > 0) ++steps;
    });

    fireAndForget("test.bigDownload", [](std::shared_ptr<DownloadsNotifier> d, QString url) -> Task<void> {
        co_await d->download(std::move(url), QStringLiteral("archive-200mb.zip"));
    }(scope().read(downloadsProvider.notifier), fake.origin() + "/big/archive-200mb.zip"));
    // Real bytes over loopback: no virtual time passes, and a busy machine gets two minutes.
    ASSERT_TRUE(settleUntil([&] { return item("archive-200mb.zip") && item("archive-200mb.zip")->status == DownloadStatus::completed; }, 0,
                            120'000))
        << "the download did not land";
    EXPECT_EQ(QFileInfo(item("archive-200mb.zip")->localPath).size(), body.size());

    // A step per 100 KiB at most (fewer when the bytes come in larger reads), each repainting
    // row 0, the download's own, and nothing else; one row came in for it and went for the
    // landed file's, which came in at the top.
    EXPECT_GE(steps, 2);
    EXPECT_EQ(seen.changedRows.size(), steps) << "a step the page did not follow, or one it followed twice";
    EXPECT_EQ(seen.changedRows.count(0), seen.changedRows.size()) << "a step changed another row";
    EXPECT_EQ(seen.inserted, 2);
    EXPECT_EQ(seen.removed, 1);
    EXPECT_EQ(seen.resets, 0);
    EXPECT_EQ(page->findChildren<QWidget*>(), widgetsBefore) << "the page made widgets again";
    EXPECT_EQ(page->rows().rowCount(), 2);
}

} // namespace
