// The downloads page as a new user meets it, in the program's own window against the local
// service: an attachment of "Files tour" saved into the program's downloads list lands in the download
// folder, marks the rail, shows on the page, opens and is revealed from there; the filter
// chips narrow the list. With HALVORN_SCREENS_DIR set the pages are saved in both themes.
#include "tests/app/root/program_fixture.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/router/app_routes.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/presentation/downloads/downloads_page.h"
#include "app/features/chat/presentation/media/transcript_media_binding.h"
#include "app/features/shell/logic/shell_ports.h"
#include "tests/support/run_task.h"
#include "app/core/network/env.h"
#include "platform/async/fire_and_forget.h"

#include <QApplication>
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
    // Saved as the bubble's "Download" saves it: through the program's downloads list.
    const QString url = attachmentUrl("Files tour", "song.mp3");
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
