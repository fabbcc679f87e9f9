// The two archive tasks in a provider scope over real databases, a real downloads folder and
// virtual time: landing, the activity fade, the one-task rule, no-session, cancelling while
// zipping, the media a downloaded copy may stand in for, and a restore refreshing open chats.
#include "app/core/db/app_database_provider.h"
#include "app/core/network/hub/chat_message_event_sink.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/downloads/download_service.h"
#include "platform/prefs/preference_store.h"
#include "app/features/chat/logic/attachments/media_providers.h"
#include "app/features/chat_archive/logic/chat_archive_controller.h"
#include "app/features/shell/logic/shell_ports.h"
#include "app/l10n/app_locale.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/quiet_chat_sink.h"
#include "tests/app/features/chat_archive/logic/archive_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace archivetest;
using testsupport::runTask;
using ziptest::filesUnder;

// An open conversation: records that it was told to reload from the database.
class RecordingSink : public testsupport::QuietChatSink {
public:
    explicit RecordingSink(QStringList* log, QString chatId) : log_(log), chatId_(std::move(chatId)) {}
    Task<void> refreshFromDb() override
    {
        log_->append(chatId_);
        co_return;
    }

private:
    QStringList* log_;
    QString chatId_;
};

struct ArchiveTasks : ::testing::Test {
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake; // the media origin: an unrouted file answers 404, i.e. expired
    QTemporaryDir tmp;
    ArchiveDb data;
    QStringList refreshed;
    std::unique_ptr<ProviderContainer> scope;

    ArchiveTasks()
    {
        clock.setNow(QDateTime(QDate(2026, 3, 12), QTime(12, 0)).toMSecsSinceEpoch());
        data.chat("c1", "direct", "Ana");
        data.chat("c2", "group", "Team");
        fake.route("GET", "/files/f1/fetched.png").reply(testsupport::FakeResponse::status(200, "fetched", "image/png"));
        data.message("m1", "c1", clock.nowMs() - 1000,
                     mediaBody("hi", {{"own.png", "http://m/own"}, {"image.png", fake.origin() + "/files/gone/image.png"},
                                      {"fetched.png", fake.origin() + "/files/f1/fetched.png"}}));
        data.message("m2", "c2", clock.nowMs() - 500, mediaBody("yo", {}));
    }
    void build(QString user = "usr_me", bool historyBusy = false, std::shared_ptr<AppDatabase> db = nullptr)
    {
        const QString dl = tmp.filePath("dl");
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            appDatabaseProvider.overrideWithValue(db ? db : data.db),
            archiveOwnerUserIdProvider.overrideWith([user](Ref&) { return user; }),
            archiveHistorySyncBusyProvider.overrideWith([historyBusy](Ref&) { return historyBusy; }),
            archiveTempFolderProvider.overrideWith([this](Ref&) { return tmp.filePath("t"); }),
            openFileCacheProvider.overrideWith([this](Ref&) {
                return std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = tmp.filePath("open_files"), .mediaOrigin = fake.origin()});
            }),
            downloadsProvider.overrideWith([dl](Ref&) {
                auto service = std::make_shared<DownloadService>(
                    std::make_shared<PreferenceStore>(dl + "/../downloads_prefs.ini"),
                    [](QString url, QString path, DownloadProgress) -> Task<void> {
                        ziptest::writeFile(path, url.toUtf8());
                        co_return;
                    },
                    [dl] { return dl; });
                return std::make_shared<DownloadsNotifier>(service);
            }),
            chatMessageSinkResolverProvider.overrideWith([this](Ref&) -> ChatMessageSinkResolver {
                return [this](const QString& chatId) { return std::make_shared<RecordingSink>(&refreshed, chatId); };
            }),
        });
        QDir().mkpath(tmp.filePath("t"));
    }
    std::shared_ptr<ChatArchiveExportController> exporter() { return scope->read(chatArchiveExportControllerProvider.notifier); }
    std::shared_ptr<ChatArchiveImportController> importer() { return scope->read(chatArchiveImportControllerProvider.notifier); }
    ArchiveChatSource source(const QString& id, const QString& title)
    {
        return {id, "direct", title, {}, "Chat history with " + title,
                [title](const QList<Message>&, const QHash<QString, QStringList>&) { return ArchiveMarkdownDoc{title + ".md", title}; }};
    }
};

TEST_F(ArchiveTasks, AFinishedExportLandsMarksDownloadsAndFadesFromTheActivity)
{
    build();
    auto downloads = scope->read(downloadsProvider.notifier);
    // An unrelated file of the same name as an attachment, and the attachment's own download.
    runTask(downloads->download("http://elsewhere/image.png", "image.png"));
    runTask(downloads->download("http://m/own", "own.png"));
    runTask(exporter()->start({source("c1", "Ana")}, 2));
    const ArchiveTaskState s = exporter()->state();
    ASSERT_EQ(s.phase, ArchiveTaskPhase::done) << s.errorMessage.value_or("").toStdString();
    ASSERT_TRUE(s.landedPath);
    EXPECT_EQ(QFileInfo(*s.landedPath).fileName(), "Chat history with Ana_20260312-20260312.zip");
    EXPECT_EQ(QFileInfo(*s.landedPath).absolutePath(), QFileInfo(tmp.filePath("dl")).absoluteFilePath());
    EXPECT_EQ(s.progress(), 1.0);
    EXPECT_TRUE(scope->read(downloadsUnseenProvider));
    EXPECT_TRUE(filesUnder(tmp.filePath("t")).isEmpty());
    EXPECT_EQ(s.exportOutcome->manifest.mediaIncluded, 2);
    EXPECT_EQ(s.exportOutcome->manifest.mediaExpired, 1); // image.png answers 404; the unrelated download is not it
    EXPECT_EQ(ziptest::entryNames(*s.landedPath).filter("media/"), (QStringList{"media/c1/fetched.png", "media/c1/own.png"}));
    EXPECT_EQ(readZipEntryAsString(*s.landedPath, "media/c1/fetched.png"), "fetched");
    EXPECT_EQ(readZipEntryAsString(*s.landedPath, "media/c1/own.png"), "http://m/own");

    clock.advance(kArchiveActivityFadeMs - 1);
    EXPECT_FALSE(exporter()->state().activityHidden);
    clock.advance(1);
    EXPECT_TRUE(exporter()->state().activityHidden);

    runTask(exporter()->start({source("c1", "Ana"), source("c2", "Team")}, 2));
    EXPECT_EQ(QFileInfo(*exporter()->state().landedPath).fileName(), "halvorn-archive-all-srme-20260312-20260312.zip");
    exporter()->reset(); // within the fade time: idle at once, and stays so
    EXPECT_EQ(exporter()->state(), ArchiveTaskState::idle());
    clock.advance(kArchiveActivityFadeMs);
    EXPECT_EQ(exporter()->state(), ArchiveTaskState::idle());
}

TEST_F(ArchiveTasks, NoSessionAndOneTaskAtATime)
{
    build("");
    runTask(exporter()->start({source("c1", "Ana")}, 1));
    EXPECT_EQ(exporter()->state().phase, ArchiveTaskPhase::error);
    EXPECT_EQ(exporter()->state().errorMessage, "no-session");
    runTask(importer()->start({"c1"}, {}, tmp.filePath("none.zip")));
    EXPECT_EQ(importer()->state().errorMessage, "no-session");
    EXPECT_TRUE(QDir(tmp.filePath("t")).isEmpty());

    build("usr_me", true);
    runTask(exporter()->start({source("c1", "Ana")}, 1));
    EXPECT_EQ(exporter()->state(), ArchiveTaskState::idle()); // a history transfer runs

    build();
    Task<void> running = exporter()->start({source("c1", "Ana")}, 1);
    ASSERT_EQ(exporter()->state().phase, ArchiveTaskPhase::running);
    runTask(importer()->start({"c1"}, {ArchiveConversationEntry{.chatId = "c1"}}, tmp.filePath("none.zip")));
    EXPECT_EQ(importer()->state(), ArchiveTaskState::idle());
    runTask(std::move(running));
    EXPECT_EQ(exporter()->state().phase, ArchiveTaskPhase::done);
}

TEST_F(ArchiveTasks, CancellingWhileZippingLeavesNothingBehind)
{
    for (int i = 0; i < 40; ++i)
        data.message(QString("big%1").arg(i), "c2", clock.nowMs() - 400 + i, mediaBody(QString(200000, QChar('a' + i % 26)), {}));
    build();
    ProviderSubscription watch = scope->listen(chatArchiveExportControllerProvider, [this](const ArchiveTaskState& s) {
        if (s.exportPhase == ArchiveExportPhase::packing && s.done == 1) exporter()->cancel();
    });
    runTask(exporter()->start({source("c1", "Ana"), source("c2", "Team")}, 2));
    EXPECT_EQ(exporter()->state(), ArchiveTaskState::cancelled());
    EXPECT_TRUE(filesUnder(tmp.filePath("t")).isEmpty());
    EXPECT_TRUE(QDir(tmp.filePath("t")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(filesUnder(tmp.filePath("dl")).isEmpty());
}

TEST_F(ArchiveTasks, ARestoreStoresLandsMediaAndRefreshesTheChatsItTouched)
{
    build();
    runTask(scope->read(downloadsProvider.notifier)->download("http://m/own", "own.png"));
    runTask(exporter()->start({source("c1", "Ana"), source("c2", "Team")}, 2));
    const QString archive = *exporter()->state().landedPath;

    ArchiveDb fresh;
    build("usr_me", false, fresh.db);
    const ArchivePreview preview = runTask(previewArchive("usr_me", archive));
    ASSERT_TRUE(preview.isRestorable());
    std::vector<int64_t> dones;
    ProviderSubscription watch = scope->listen(chatArchiveImportControllerProvider, [&](const ArchiveTaskState& s) {
        if (s.phase == ArchiveTaskPhase::running) dones.push_back(s.done);
    });
    runTask(importer()->start({"c1"}, preview.conversations, archive));
    const ArchiveTaskState s = importer()->state();
    ASSERT_EQ(s.phase, ArchiveTaskPhase::done) << s.errorMessage.value_or("").toStdString();
    EXPECT_EQ(s.importOutcome, (ArchiveImportOutcome{1, 1}));
    EXPECT_EQ(s.total, 1);
    EXPECT_EQ(dones, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(refreshed, QStringList{"c1"});
    const std::vector<MessageRow> rows = fresh.rows();
    ASSERT_EQ(rows.size(), 1u);
    const Json media = Json::parse(rows[0].metadataJson->toStdString())["archived_media"];
    const QString landed = QString::fromStdString(media["1"].get<std::string>());
    EXPECT_EQ(QFileInfo(landed).absolutePath(), QFileInfo(tmp.filePath("dl")).absoluteFilePath());
    EXPECT_EQ(QFileInfo(landed).fileName(), "own (1).png"); // the downloads folder already held own.png
    const auto chat = runTask(fresh.db->chats().selectOne({.where = ChatsTable::chatId.eq("c1")}));
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->title, "Ana");
    EXPECT_TRUE(QDir(tmp.filePath("t")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(ArchiveChatDocuments, TheMergedRecordNamedByTitleAndLastDay)
{
    VirtualClock clock;
    ScopedClock useClock{clock};
    clock.setNow(QDateTime(QDate(2026, 3, 14), QTime(9, 0)).toMSecsSinceEpoch());
    const AppLocalizations& en = lookupAppLocalizations(AppLocale{"en", "", ""});
    const ArchiveChatSource source = archiveChatSourceFor({"c1", "direct", "Ana", "", false, 2}, en, "usr_me", "Me");
    EXPECT_EQ(source.documentTitle, "Chat history with Ana");
    Message mine;
    mine.id = "m1";
    mine.senderId = "usr_me";
    mine.emittedAt = QDateTime(QDate(2026, 3, 11), QTime(20, 0)).toMSecsSinceEpoch();
    mine.fragments.push_back(Fragment(TextFragment{"hello"}));
    Message hers = mine;
    hers.id = "m2";
    hers.senderId = "usr_ana";
    hers.emittedAt = QDateTime(QDate(2026, 3, 12), QTime(8, 30)).toMSecsSinceEpoch();
    hers.fragments.push_back(Fragment(MediaFragment{.kind = "image", .url = "u", .name = QString("p.jpg")}));
    const ArchiveMarkdownDoc doc = source.markdown({mine, hers}, {{"m2", {"p.jpg"}}});
    EXPECT_EQ(doc.fileName, "Chat history with Ana_2026-03-12.md");
    EXPECT_TRUE(doc.text.startsWith("# Chat history with Ana\n")) << doc.text.toStdString();
    EXPECT_TRUE(doc.text.contains("**Me**")) << doc.text.toStdString();
    EXPECT_TRUE(doc.text.contains("**Ana**")) << doc.text.toStdString();
    EXPECT_TRUE(doc.text.contains("`p.jpg`")) << doc.text.toStdString();
}

TEST(ArchiveTaskStateCopy, ErrorMessageIsAlwaysReplaced)
{
    const ArchiveTaskState failed = ArchiveTaskState::idle().copyWith({.phase = ArchiveTaskPhase::error, .errorMessage = QString("boom")});
    EXPECT_EQ(failed.copyWith({.done = 1}).errorMessage, std::nullopt);
    const ArchiveTaskState threeOfFour{.done = 3, .total = 4};
    EXPECT_EQ(threeOfFour.progress(), 0.75);
    EXPECT_EQ(ArchiveTaskState{}.progress(), std::nullopt);
}

} // namespace
