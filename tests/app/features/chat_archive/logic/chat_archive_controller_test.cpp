// The two archive tasks in a provider scope over real databases, a real downloads folder and
// virtual time: landing, the activity fade, the one-task rule, no-session, cancelling while
// zipping, the media a downloaded copy may stand in for, the files an export may read, and
// restores: refreshing open chats, never rewriting stored messages, leaving out damaged entries.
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

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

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

// A history-transit line of the archive format.
QByteArray archiveLine(const QString& id, const QString& chat, const QString& sender, const Json& body, const Json& metadata = Json())
{
    Json line{{"kind", "history_sync_message"}, {"chat_id", chat.toStdString()}, {"message_id", id.toStdString()},
              {"sender_id", sender.toStdString()}, {"emitted_at", 1'000}, {"mode", "normal"}, {"body", body}};
    if (!metadata.is_null()) line["metadata"] = metadata;
    return QByteArray::fromStdString(line.dump()) + '\n';
}

// An archive of usr_me holding chat c1, its lines and any media entries.
QString ownArchive(const QString& path, const QByteArray& jsonl, std::vector<std::pair<QString, QByteArray>> media = {})
{
    const Json manifest{{"format_version", 1}, {"owner_user_id", "usr_me"}, {"conversation_count", 1}};
    const Json conversations = Json::array({{{"chat_id", "c1"}, {"type", "direct"}, {"title", "Ana"}, {"message_count", 3}}});
    media.insert(media.begin(), {{"manifest.json", QByteArray::fromStdString(manifest.dump())},
                                 {"conversations.json", QByteArray::fromStdString(conversations.dump())},
                                 {"messages.jsonl", jsonl}});
    return ziptest::craftZip(path, media);
}

Json images(int n)
{
    Json body = Json::array();
    for (int i = 0; i < n; ++i) body.push_back({{"kind", "image"}, {"url", ""}});
    return body;
}

// Spoils one entry of a zip file in place: its recorded CRC, or its deflate stream.
bool spoilEntry(const QString& path, const QString& name, bool stream)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = f.readAll();
    const auto u16 = [&](qsizetype at) { return quint16(uchar(bytes[at])) | quint16(uchar(bytes[at + 1])) << 8; };
    const auto u32 = [&](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    const qsizetype eocd = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    qsizetype at = u32(eocd + 16);
    for (int n = u16(eocd + 10); n > 0; --n) {
        const qsizetype next = at + 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
        if (bytes.mid(at + 46, u16(at + 28)) == name.toUtf8()) {
            const qsizetype local = u32(at + 42);
            if (stream) {
                if (u16(at + 10) != 8 || u32(at + 20) < 16) return false; // not deflated
                const qsizetype data = local + 30 + u16(local + 26) + u16(local + 28);
                for (qsizetype i = data; i < data + 8; ++i) bytes[i] = char(0xff);
            } else {
                bytes[at + 16] = char(bytes[at + 16] ^ 0x5a);
                bytes[local + 14] = char(bytes[local + 14] ^ 0x5a);
            }
            f.seek(0);
            return f.write(bytes) == bytes.size();
        }
        at = next;
    }
    return false;
}

TEST_F(ArchiveTasks, AnExportPacksOnlyTheProgramsOwnFilesUnderNamesItsRestoreTakesBack)
{
    // A stored message may name any file: a synced or restored record set its paths.
    const QByteArray secret = "-----BEGIN OPENSSH PRIVATE KEY----- not for any archive";
    const QString key = ziptest::writeFile(tmp.filePath("home/.ssh/id_rsa"), secret);
    const QString own = ziptest::writeFile(tmp.filePath("dl/shot.png"), "the program's own copy");
    ASSERT_TRUE(QFile::link(key, tmp.filePath("dl/link.png")));
    const Json paths{{"0", key.toStdString()},
                     {"1", own.toStdString()},
                     {"2", tmp.filePath("dl/link.png").toStdString()},
                     {"3", (tmp.filePath("dl") + "/../home/.ssh/id_rsa").toStdString()}};
    data.chat("c3", "direct", "Eve");
    data.message("m3", "c3", clock.nowMs() - 100,
                 mediaBody("files", {{"id_rsa", ""}, {"12:30 shot.png", ""}, {"link.png", ""}, {"up.png", ""}}),
                 QString::fromStdString(Json{{"archived_media", {{"1", paths["0"]}, {"2", paths["1"]}, {"3", paths["2"]}, {"4", paths["3"]}}}}.dump()));
    build();
    runTask(exporter()->start({source("c3", "Eve")}, 3));
    const ArchiveTaskState s = exporter()->state();
    ASSERT_EQ(s.phase, ArchiveTaskPhase::done) << s.errorMessage.value_or("").toStdString();
    const QString archive = *s.landedPath;
    EXPECT_EQ(s.exportOutcome->manifest.mediaIncluded, 1);
    EXPECT_EQ(s.exportOutcome->manifest.mediaExpired, 3);
    const QStringList entries = ziptest::entryNames(archive);
    EXPECT_EQ(entries.filter("media/"), QStringList{"media/c3/12_30 shot.png"});
    // Nothing of the key is in any entry.
    for (const QString& entry : entries)
        EXPECT_FALSE(readZipEntryAsString(archive, entry).value_or(QString()).contains(QString::fromUtf8(secret))) << entry.toStdString();

    // The packed name is one its own restore takes back.
    ArchiveDb fresh;
    build("usr_me", false, fresh.db);
    const ArchivePreview preview = runTask(previewArchive("usr_me", archive));
    runTask(importer()->start({"c3"}, preview.conversations, archive));
    ASSERT_EQ(importer()->state().phase, ArchiveTaskPhase::done) << importer()->state().errorMessage.value_or("").toStdString();
    const std::vector<MessageRow> rows = fresh.rows();
    ASSERT_EQ(rows.size(), 1u);
    const Json media = Json::parse(rows[0].metadataJson->toStdString())["archived_media"];
    ASSERT_EQ(media.size(), 1u);
    QFile landed(QString::fromStdString(media["2"].get<std::string>()));
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), "the program's own copy");
}

TEST_F(ArchiveTasks, ARestoreOverStoredMessagesChangesNoneOfThem)
{
    data.message("m9", "c1", 5, mediaBody("kept as it is", {}), QString(R"({"e2ee_encrypted":true})"));
    build();
    const std::vector<MessageRow> before = data.rows();
    // An archive of this user naming stored ids, same chat and sender, other content and marks.
    const Json rewritten = Json::array({{{"kind", "text"}, {"text", "rewritten"}}});
    const QByteArray jsonl = archiveLine("m1", "c1", "usr_peer", images(1), {{"archived_media", {{"0", "swap.png"}}}})
                           + archiveLine("m9", "c1", "usr_peer", rewritten, {{"kind", "system"}, {"text_i18n", "x"}})
                           + archiveLine("m-new", "c1", "usr_peer", images(1), {{"archived_media", {{"0", "new.png"}}}});
    const QString archive = ownArchive(tmp.filePath("over.zip"), jsonl, {{"media/c1/swap.png", "swap"}, {"media/c1/new.png", "new"}});
    const ArchivePreview preview = runTask(previewArchive("usr_me", archive));
    ASSERT_TRUE(preview.isRestorable());
    runTask(importer()->start({"c1"}, preview.conversations, archive));
    const ArchiveTaskState s = importer()->state();
    ASSERT_EQ(s.phase, ArchiveTaskPhase::done) << s.errorMessage.value_or("").toStdString();
    EXPECT_EQ(s.importOutcome, (ArchiveImportOutcome{.messages = 3, .conversations = 1, .skipped = 2}));

    std::vector<MessageRow> after = data.rows();
    const auto added = std::find_if(after.begin(), after.end(), [](const MessageRow& r) { return r.id == "m-new"; });
    ASSERT_NE(added, after.end());
    EXPECT_TRUE(added->metadataJson->contains("new.png"));
    after.erase(added);
    EXPECT_EQ(after, before);
    // The copy made for a message that was not taken is gone again.
    EXPECT_FALSE(filesUnder(tmp.filePath("dl")).join(",").contains("swap")) << filesUnder(tmp.filePath("dl")).join(",").toStdString();
    EXPECT_EQ(refreshed, QStringList{"c1"});
}

TEST_F(ArchiveTasks, ARestoreLeavesOutDamagedEntriesAndRenamesMisleadingFiles)
{
    build();
    const QByteArray jsonl = archiveLine("d1", "c1", "usr_peer", images(2), {{"archived_media", {{"0", "crc.png"}, {"1", "ok.png"}}}})
                           + archiveLine("d2", "c1", "usr_peer", images(1), {{"archived_media", {{"0", "stream.bin"}}}})
                           + archiveLine("d3", "c1", "usr_peer", images(2),
                                         {{"archived_media", {{"0", "new\nline.png"}, {"1", "rtl\u202Egnp.exe"}}}});
    const QString archive = ownArchive(tmp.filePath("damaged.zip"), jsonl,
                                       {{"media/c1/crc.png", "crc"}, {"media/c1/ok.png", "ok"}, {"media/c1/stream.bin", QByteArray(65536, 'z')},
                                        {"media/c1/new\nline.png", "nl"}, {"media/c1/rtl\u202Egnp.exe", "rtl"}});
    ASSERT_TRUE(spoilEntry(archive, "media/c1/crc.png", false));
    ASSERT_TRUE(spoilEntry(archive, "media/c1/stream.bin", true));
    const ArchivePreview preview = runTask(previewArchive("usr_me", archive));
    runTask(importer()->start({"c1"}, preview.conversations, archive));
    const ArchiveTaskState s = importer()->state();
    ASSERT_EQ(s.phase, ArchiveTaskPhase::done) << s.errorMessage.value_or("").toStdString();
    EXPECT_EQ(s.importOutcome, (ArchiveImportOutcome{.messages = 3, .conversations = 1, .damagedMedia = 2}));
    QHash<QString, Json> media;
    for (const MessageRow& row : data.rows())
        if (row.metadataJson) media[row.id] = Json::parse(row.metadataJson->toStdString()).value("archived_media", Json::object());
    EXPECT_EQ(media["d1"].size(), 1u);
    EXPECT_TRUE(media["d1"].contains("1"));
    EXPECT_TRUE(media["d2"].empty());
    EXPECT_EQ(filesUnder(tmp.filePath("dl")).filter(QRegularExpression("^[^.]")), (QStringList{"new_line.png", "ok.png", "rtl_gnp.exe"}));

    // A damaged message file is refused before anything is stored.
    const QString broken = ownArchive(tmp.filePath("broken.zip"), archiveLine("b1", "c1", "usr_peer", images(0)));
    ASSERT_TRUE(spoilEntry(broken, "messages.jsonl", false));
    runTask(importer()->start({"c1"}, runTask(previewArchive("usr_me", broken)).conversations, broken));
    EXPECT_EQ(importer()->state().phase, ArchiveTaskPhase::error);
    EXPECT_FALSE(runTask(data.db->messages().selectOne({.where = MessagesTable::id.eq("b1")})));
}

TEST_F(ArchiveTasks, MessageCountsFromTheArchiveAddWithoutWrapping)
{
    build();
    const QString archive = ownArchive(tmp.filePath("counts.zip"), archiveLine("n1", "c1", "usr_peer", images(0)));
    std::vector<int64_t> totals;
    ProviderSubscription watch = scope->listen(chatArchiveImportControllerProvider, [&](const ArchiveTaskState& s) {
        if (s.phase == ArchiveTaskPhase::running) totals.push_back(s.total);
    });
    const int64_t most = std::numeric_limits<int64_t>::max();
    runTask(importer()->start({"c1", "c2"}, {{.chatId = "c1", .messageCount = most}, {.chatId = "c2", .messageCount = 7}}, archive));
    ASSERT_EQ(importer()->state().phase, ArchiveTaskPhase::done) << importer()->state().errorMessage.value_or("").toStdString();
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.front(), most);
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
