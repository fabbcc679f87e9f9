// The downloads page as a new user meets it, in the program's own window against the local
// service: an attachment of "Files tour" saved into the program's downloads list lands in the download
// folder, marks the rail, shows on the page, opens and is revealed from there; the filter
// chips narrow the list. With HALVORN_SCREENS_DIR set the pages are saved in both themes.
#include "tests/app/root/program_fixture.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/router/app_routes.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/downloads/downloads_page.h"
#include "app/features/chat/presentation/room/chat_room_header.h"
#include "app/features/chat/presentation/media/transcript_media_binding.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/presentation/transcript/transcript_row_layout.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/features/shell/logic/shell_ports.h"
#include "tests/support/run_task.h"
#include "app/core/network/env.h"
#include "platform/async/fire_and_forget.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QTest>

using namespace testsupport;

namespace {

TEST(DownloadsProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("DownloadsProgramTest");
}

class DownloadsProgramTest : public ProgramFixture {
protected:
    template <typename W> W* visible() const
    {
        for (W* w : window().findChildren<W*>())
            if (w->isVisible()) return w;
        return nullptr;
    }
    void openChat(const QString& title)
    {
        ASSERT_TRUE(settleUntil([&] {
            auto* column = visible<ChatListColumn>();
            if (!column) return false;
            const auto& model = *static_cast<const ChatListModel*>(column->listView()->model());
            for (int i = 0; i < model.rowCount(); ++i)
                if (model.at(i).title == title) {
                    const QModelIndex index = column->listView()->model()->index(i, 0);
                    column->listView()->scrollTo(index);
                    QTest::mouseClick(column->listView()->viewport(), Qt::LeftButton, {}, column->listView()->visualRect(index).center());
                    auto* shownTitle = visible<ChatRoomTitle>();
                    return shownTitle && shownTitle->titleText() == title && visible<TranscriptPane>() != nullptr;
                }
            return false;
        })) << "the conversation did not open";
    }
    // The address of the attachment named `name` in the open room, as its bubble resolves it.
    QString attachmentUrl(const QString& name)
    {
        QString url;
        settleUntil([&] {
            if (auto* pane = visible<TranscriptPane>())
                for (const Message& m : pane->view()->rows().messages)
                    for (const Fragment& f : m.fragments)
                        if (const auto* media = f.as<MediaFragment>(); media && media->name == name) url = Env::resolveFileUrl(media->url);
            // Older messages load as the room scrolls up.
            if (auto* pane = visible<TranscriptPane>(); pane && url.isEmpty()) pane->view()->scrollByPixels(-400);
            return !url.isEmpty();
        }, 60'000);
        return url;
    }
};

TEST_F(DownloadsProgramTest, AnAttachmentSavedFromTheRoomShowsOnTheFilesPageAndOpensAndRevealsFromThere)
{
    QStringList opened;
    QStringList revealed;
    transcriptSystemFileOpener() = [&opened](const QString& path) { return opened << path, true; };
    transcriptFileRevealer() = [&revealed](const QString& path) { return revealed << path, true; };
    startProgram();
    signIn(kDemoPhoneA);

    go(app_paths::downloads);
    DownloadsPageDesktop* page = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (page = visible<DownloadsPageDesktop>()) != nullptr; }));
    EXPECT_EQ(page->emptyText(), "No downloaded files");
    EXPECT_FALSE(page->showsFilterBar());
    saveScreen("downloads-page-empty");

    go(app_paths::chat);
    openChat("Files tour");
    // Saved as the bubble's "Download" saves it: through the program's downloads list.
    const QString url = attachmentUrl("song.mp3");
    ASSERT_FALSE(url.isEmpty());
    fireAndForget("test.download", [](std::shared_ptr<DownloadsNotifier> d, QString u) -> Task<void> {
        co_await d->download(std::move(u), "song.mp3");
    }(scope().read(downloadsProvider.notifier), url));
    std::vector<DownloadItem> items;
    ASSERT_TRUE(settleUntil([&] {
        items = scope().read(downloadsProvider);
        return !items.empty() && items.front().status == DownloadStatus::completed;
    })) << "the download did not land";
    EXPECT_EQ(items.front().fileName, "song.mp3");
    EXPECT_TRUE(QFileInfo(items.front().localPath).absolutePath().endsWith("/Documents/halvorn_downloads"));
    EXPECT_TRUE(scope().read(downloadsSummaryProvider).unseen) << "the rail's dot while the page is not shown";

    go(app_paths::downloads);
    ASSERT_TRUE(settleUntil([&] { return (page = visible<DownloadsPageDesktop>()) && page->cardNamed("song.mp3"); }));
    ASSERT_TRUE(settleUntil([&] { return !scope().read(downloadsSummaryProvider).unseen; })) << "the page clears the dot";
    EXPECT_TRUE(page->showsFilterBar());
    saveScreen("downloads-page-light");

    DownloadCard* card = page->cardNamed("song.mp3");
    QTest::mouseDClick(card, Qt::LeftButton, {}, card->rect().center());
    EXPECT_EQ(opened, QStringList{items.front().localPath});
    for (const ContextMenuItem& entry : page->menuFor(card->item()))
        if (entry.label == "Show in File Explorer") entry.onTap();
    EXPECT_EQ(revealed, QStringList{items.front().localPath});
    QStringList menu;
    for (const ContextMenuItem& entry : page->menuFor(card->item())) menu << entry.label;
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
    ASSERT_TRUE(settleUntil([&] { return page->cardNamed("song.mp3") != nullptr; }));

    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    saveScreen("downloads-page-dark");
}

} // namespace
