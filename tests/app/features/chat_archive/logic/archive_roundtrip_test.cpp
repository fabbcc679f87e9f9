// Export from a real database into a real zip and restore into a fresh one: progress, media in
// batches, expired media, document names, and the restore's rules for media paths, repeats,
// bad lines, the message file read in batches, and cancellation.
#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/logic/archive_exporter.h"
#include "app/features/chat_archive/logic/archive_importer.h"
#include "app/features/chat_archive/logic/archive_restore_store.h"
#include "tests/app/features/chat_archive/logic/archive_fixture.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

using namespace archivetest;
using testsupport::runTask;

// Ten o'clock local time, since no zone is given. Message times in the fixture are this plus a few
// milliseconds, so their order is fixed. The date in the document names is written out in
// sourceFor and does not come from here.
const int64_t kDay = QDateTime(QDate(2026, 3, 12), QTime(10, 0)).toMSecsSinceEpoch();

// The shared source account. It holds ten messages (two in c1, seven in c2, one in c3) with nine
// media among them, eight of which can be fetched. c1 and c3 share the title Ana so that their
// document names collide, and c4 stays empty. Changing a row here changes the counts expected in
// the tests below.
struct ArchiveRoundTrip : ::testing::Test {
    QTemporaryDir tmp;
    ArchiveDb source;
    QHash<QString, QString> served; // url -> local file; others are expired
    // Filled by the callback in exportAll and not cleared there, so a test that reads it by index
    // may export only once.
    std::vector<ArchiveExportProgress> progress;

    ArchiveRoundTrip()
    {
        source.chat("c1", "direct", "Ana");
        source.chat("c2", "group", "Team");
        source.chat("c3", "direct", "Ana");
        source.chat("c4", "direct", "Nobody");
        source.message("m1", "c1", kDay, mediaBody("hello", {}));
        source.message("m2", "c1", kDay + 1, mediaBody("pic", {{"photo.jpg", "http://m/photo"}, {"report.pdf", "http://m/gone"}}));
        // The file names are left empty here, so the exporter has to find names for these six
        // itself.
        for (int i = 0; i < 6; ++i) source.message(QString("g%1").arg(i), "c2", kDay + 10 + i, mediaBody("g", {{"", QString("http://m/g%1").arg(i)}}));
        source.message("g9", "c2", kDay + 20, mediaBody("clutter", {{"Thumbs.db", "http://m/thumbs"}}));
        source.message("a1", "c3", kDay + 30, mediaBody("other Ana", {}));
        // The content of each served file is its own URL, which lets a test tell from the bytes
        // alone that the right medium came back. The hash only gives a file name without slashes.
        for (const QString& url : {"http://m/photo", "http://m/g0", "http://m/g1", "http://m/g2", "http://m/g3", "http://m/g4", "http://m/g5", "http://m/thumbs"})
            served[url] = ziptest::writeFile(tmp.filePath("served/" + QString::number(qHash(url))), url.toUtf8());
    }

    // The document renderer puts just the two counts in the text, as these tests look at file
    // names and not at wording. It captures the title by value because it runs later, inside the
    // export. c1 and c3 both get "Chat history with Ana_2026-03-12.md", which the exporter must
    // tell apart.
    ArchiveChatSource sourceFor(const QString& id, const QString& title)
    {
        return {id, "direct", title, {}, "Chat history with " + title, [title](const QList<Message>& ms, const QHash<QString, QStringList>& names) {
                    return ArchiveMarkdownDoc{"Chat history with " + title + "_2026-03-12.md",
                                              QString("%1 messages, %2 named").arg(ms.size()).arg(names.size())};
                }};
    }
    ArchiveExportOutcome exportAll(std::shared_ptr<ZipCancelToken> token = std::make_shared<ZipCancelToken>())
    {
        // Copied into a local so that the row loader holds its own share of the database and does
        // not reach through the fixture.
        std::shared_ptr<AppDatabase> db = source.db;
        ArchiveExporter exporter([db](QString chatId) { return loadArchiveRows(*db, chatId); },
                                 [this](ArchiveMediaRef ref) -> Task<std::optional<QString>> {
                                     co_return served.contains(ref.remoteUrl) ? std::optional(served[ref.remoteUrl]) : std::nullopt;
                                 });
        return runTask(exporter.exportArchive({"1.0+1", token,
                                               {sourceFor("c1", "Ana"), sourceFor("c2", "Team"), sourceFor("c3", "Ana"), sourceFor("c4", "Nobody")},
                                               QDateTime::fromMSecsSinceEpoch(kDay + 100),
                                               [this](const ArchiveExportProgress& p) { progress.push_back(p); }, tmp.filePath("out.zip"),
                                               "usr_me", 5, tmp.filePath("staging")}));
    }
};

TEST_F(ArchiveRoundTrip, ExportWritesTheFormatWithProgressInThreePhases)
{
    const ArchiveExportOutcome out = exportAll();
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("staging")));
    const ArchiveManifest& m = out.manifest;
    EXPECT_EQ(m.conversationCount, 3); // c4 has no messages
    EXPECT_EQ(m.messageCount, 10);
    // Nine media are referred to: two by m2, six by g0 to g5 and one by g9. Eight were served and
    // one counts as expired.
    EXPECT_EQ(m.mediaIncluded, 8);
    EXPECT_EQ(m.mediaExpired, 1);
    EXPECT_EQ(m.scope, ArchiveScope::selection);
    EXPECT_EQ(m.firstEmittedAt, kDay);
    EXPECT_EQ(m.lastEmittedAt, kDay + 30);
    const QStringList entries = ziptest::entryNames(out.zipPath);
    // Thumbs.db is packed under a leading underscore instead of being dropped, so it counts among
    // the eight.
    EXPECT_TRUE(entries.contains("media/c2/_Thumbs.db")) << entries.join(", ").toStdString();
    EXPECT_TRUE(entries.contains("media/c1/photo.jpg"));
    EXPECT_FALSE(entries.contains("media/c1/report.pdf"));
    EXPECT_TRUE(entries.contains("chats/Chat history with Ana_2026-03-12.md"));
    // The second chat titled Ana gets a numbered name; without it one document would take the
    // place of the other.
    EXPECT_TRUE(entries.contains("chats/Chat history with Ana_2026-03-12 (2).md"));
    EXPECT_TRUE(entries.contains("manifest.json") && entries.contains("conversations.json"));

    const QStringList lines = jsonlLines(out.zipPath);
    ASSERT_EQ(lines.size(), 10);
    const Json m2 = Json::parse(lines[1].toStdString());
    // The key is the position of the medium in the message body, as a string. An expired medium
    // gets no entry, so a reader of the archive finds no name without a file.
    EXPECT_EQ(m2["metadata"]["archived_media"], Json::parse(R"({"1":"photo.jpg"})")); // report.pdf expired
    // Checks that the written key order survives: in an object sorted by key, "body" would come
    // before "kind".
    EXPECT_EQ(std::string(m2.begin().key()), "kind");
    EXPECT_FALSE(Json::parse(lines[0].toStdString()).contains("metadata"));

    std::vector<std::tuple<ArchiveExportPhase, int, int, QString>> seen;
    for (const ArchiveExportProgress& p : progress) seen.emplace_back(p.phase, p.done, p.total, p.title);
    using P = ArchiveExportPhase;
    // In the text phase the title names the chat about to be written, and the closing step has
    // none. c4 counts in the total of 4 although it yields no document. Media go in batches of
    // six, so nine of them report 0, 6 and 9, the expired one included.
    EXPECT_EQ(seen, (std::vector<std::tuple<P, int, int, QString>>{
                        {P::text, 0, 4, "Ana"}, {P::text, 1, 4, "Team"}, {P::text, 2, 4, "Ana"}, {P::text, 3, 4, "Nobody"},
                        {P::text, 4, 4, ""}, {P::media, 0, 9, ""}, {P::media, 6, 9, ""}, {P::media, 9, 9, ""},
                        {P::packing, 0, 2, ""}, {P::packing, 1, 2, ""}, {P::packing, 2, 2, ""}}));
    // Entry 4 ends the text phase and entry 7 the media phase. Text therefore fills the bar to
    // 0.30, media carry it to 0.95, and packing takes the rest.
    EXPECT_DOUBLE_EQ(progress[4].fraction(), 0.30);
    EXPECT_DOUBLE_EQ(progress[7].fraction(), 0.95);
    EXPECT_DOUBLE_EQ(progress.back().fraction(), 1.0);
}

// The third constructor argument replaces the zip step. It makes a real archive first and then
// reports one skipped file, so the exporter meets a finished zip that it must still refuse and
// delete.
TEST_F(ArchiveRoundTrip, AFileTheZipLeavesOutFailsTheExport)
{
    std::shared_ptr<AppDatabase> db = source.db;
    ArchiveExporter exporter([db](QString chatId) { return loadArchiveRows(*db, chatId); },
                             [](ArchiveMediaRef) -> Task<std::optional<QString>> { co_return std::nullopt; },
                             [](QStringList sources, std::vector<ZipPlacedFile> placed, QString out,
                                std::shared_ptr<ZipCancelToken>) -> Task<ZipResult> {
                                 // The options are a local of the coroutine, so they stay alive in
                                 // its frame while createZip is awaited.
                                 const ZipOptions options{.placed = std::move(placed)};
                                 ZipResult r = co_await createZip(kZipArchiveLimit, out, sources, options);
                                 r.skipped = 1; // as when messages.jsonl cannot be read
                                 co_return r;
                             });
    // Runs with a null cancel token and an empty progress callback, so both have to be optional
    // for the exporter.
    EXPECT_THROW(runTask(exporter.exportArchive({"", nullptr, {sourceFor("c1", "Ana")}, QDateTime::currentDateTime(), {},
                                                 tmp.filePath("out.zip"), "usr_me", 1, tmp.filePath("staging")})),
                 std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("out.zip")));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("staging")));
}

// One restore target: an empty database and a folder for the landed media. It may be run several
// times, and a later run then meets the rows and files of the earlier one.
struct Restore {
    QTemporaryDir landed;
    ArchiveDb target;
    // Built from target.db, so it must stay declared after target: members are initialised in the
    // order they are declared.
    ArchiveRestoreStore store{repositoryOver<ChatMessageRepository>(target.db)};
    // Counts the copies ever tried and never goes down. Set against the number of files in the
    // folder, it shows how many copies the importer took back.
    int placed = 0;
    bool batched = false; // the program's way: a batch of lines per transaction

    ArchiveImporter importer()
    {
        // Stands in for the real landing of media. The running number makes each name new, as in
        // 1-photo.jpg, so a second restore cannot collide with the first. A copy that fails gives
        // no path.
        ArchiveImporter::MediaRelocator relocate = [this](QString file, QString, QString name) -> Task<std::optional<QString>> {
            const QString path = landed.filePath(QString("%1-%2").arg(++placed).arg(name));
            co_return QFile::copy(file, path) ? std::optional(path) : std::nullopt;
        };
        // The callback's parameter type picks the constructor: a vector of messages gives batches,
        // a single message gives one at a time.
        if (batched) return ArchiveImporter([this](std::vector<HistorySyncMessage> m) { return store.addMany(std::move(m)); }, relocate);
        return ArchiveImporter([this](HistorySyncMessage m) { return store.add(std::move(m)); }, relocate);
    }
    ArchiveImportOutcome run(const QString& zip, QSet<QString> chats, std::shared_ptr<ZipCancelToken> token = nullptr,
                             std::function<void(int64_t, int64_t)> onProgress = {})
    {
        // The importer is a temporary that lives until the end of this full expression, and
        // runTask has finished by then. The unpack folder x lies inside landed, but the tests
        // count plain files only, so it would not be counted there.
        return runTask(importer().importArchive({token, chats, 10, onProgress, landed.filePath("x"), zip}));
    }
};

TEST_F(ArchiveRoundTrip, RestoreIntoAFreshDatabaseGivesEqualRowsWithLandedMedia)
{
    const ArchiveExportOutcome out = exportAll();
    const ArchivePreview preview = runTask(previewArchive("usr_me", out.zipPath));
    ASSERT_EQ(preview.status, ArchivePreviewStatus::ok);
    EXPECT_EQ(preview.conversations.size(), 3u);
    // The same zip is refused for another user id, as the manifest names its owner.
    EXPECT_EQ(runTask(previewArchive("usr_you", out.zipPath)).status, ArchivePreviewStatus::wrongAccount);

    Restore restore;
    std::vector<int64_t> dones;
    const ArchiveImportOutcome first = restore.run(out.zipPath, {"c1", "c2", "c3"}, nullptr, [&](int64_t d, int64_t) { dones.push_back(d); });
    EXPECT_EQ(first, (ArchiveImportOutcome{10, 3}));
    EXPECT_EQ(dones.back(), 10);
    EXPECT_FALSE(QFileInfo::exists(restore.landed.filePath("x")));
    std::vector<MessageRow> restored = restore.target.rows();
    std::vector<MessageRow> original = source.rows();
    ASSERT_EQ(restored.size(), original.size());
    // Compared field by field, because metadata must differ: the archive's file names have become
    // paths in the landing folder. Bodies are compared parsed, so spacing does not matter.
    for (size_t i = 0; i < restored.size(); ++i) {
        EXPECT_EQ(restored[i].id, original[i].id);
        EXPECT_EQ(restored[i].chatId, original[i].chatId);
        EXPECT_EQ(restored[i].senderId, original[i].senderId);
        EXPECT_EQ(restored[i].emittedAt, original[i].emittedAt);
        EXPECT_EQ(restored[i].mode, original[i].mode);
        EXPECT_EQ(Json::parse(restored[i].bodyJson.toStdString()), Json::parse(original[i].bodyJson.toStdString()));
    }
    const MessageRow m2 = *std::find_if(restored.begin(), restored.end(), [](const MessageRow& r) { return r.id == "m2"; });
    // After a restore the entry holds the full path of the landed copy instead of the bare name
    // photo.jpg.
    const QString photo = QString::fromStdString(Json::parse(m2.metadataJson->toStdString())["archived_media"]["1"].get<std::string>());
    EXPECT_TRUE(photo.startsWith(restore.landed.path()));
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "http://m/photo");
    const MessageRow g9 = *std::find_if(restored.begin(), restored.end(), [](const MessageRow& r) { return r.id == "g9"; });
    EXPECT_TRUE(g9.metadataJson && g9.metadataJson->contains("_Thumbs.db")); // clutter names are packed and restored
    // Taking also empties the list, so a later call reports only chats touched since this one.
    EXPECT_EQ(restore.store.takeTouchedChatIds(), (std::vector<QString>{"c1", "c2", "c3"}));

    // Twice: every message skipped and left as it was, media still at the first copies, and the
    // second copies taken back.
    const int placed = restore.placed;
    // The third number is the messages skipped because they were already stored: all ten.
    EXPECT_EQ(restore.run(out.zipPath, {"c1", "c2", "c3"}), (ArchiveImportOutcome{10, 3, 10, 0}));
    EXPECT_EQ(restore.target.rows(), restored);
    // Media are copied before the store tells whether the message is new. The second run therefore
    // makes eight more copies, sixteen in all, and the folder is back at eight once they are
    // removed.
    EXPECT_EQ(restore.placed, 2 * placed);
    EXPECT_EQ(QDir(restore.landed.path()).entryList(QDir::Files).size(), placed);
    EXPECT_TRUE(QFileInfo(photo).isFile());
    // Only the selected chats, and only what they count.
    Restore partial;
    EXPECT_EQ(partial.run(out.zipPath, {"c3"}), (ArchiveImportOutcome{1, 1}));
}

TEST_F(ArchiveRoundTrip, ABatchedRestoreStoresWhatOneByOneStores)
{
    const ArchiveExportOutcome out = exportAll();
    Restore single;
    Restore batched;
    batched.batched = true;
    // A recalled message never comes back, and the copy of its medium is taken back.
    runTask(repositoryOver<RecallTombstoneRepository>(single.target.db)->insert("c1", "m2"));
    runTask(repositoryOver<RecallTombstoneRepository>(batched.target.db)->insert("c1", "m2"));
    std::vector<int64_t> dones;
    const ArchiveImportOutcome first = batched.run(out.zipPath, {"c1", "c2", "c3"}, nullptr, [&](int64_t d, int64_t) { dones.push_back(d); });
    EXPECT_EQ(first, single.run(out.zipPath, {"c1", "c2", "c3"}));
    // The recalled m2 stays in the count of ten even though no row is stored for it.
    EXPECT_EQ(first, (ArchiveImportOutcome{10, 3}));
    // Ten messages fit into one batch, and progress comes once for a batch, not for each message.
    EXPECT_EQ(dones, std::vector<int64_t>{10});
    const std::vector<MessageRow> rows = batched.target.rows();
    ASSERT_EQ(rows.size(), 9u);
    const std::vector<MessageRow> expected = single.target.rows();
    ASSERT_EQ(expected.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i].id);
        EXPECT_EQ(rows[i].bodyJson, expected[i].bodyJson);
        EXPECT_EQ(rows[i].metadataJson.has_value(), expected[i].metadataJson.has_value()) << rows[i].id.toStdString();
        // The two landing folders differ, so each is replaced by L first. The running number in
        // the file name stays in the comparison, which means both ways must also copy the media in
        // the same order.
        EXPECT_EQ(rows[i].metadataJson.value_or("").replace(batched.landed.path(), "L"),
                  expected[i].metadataJson.value_or("").replace(single.landed.path(), "L"));
    }
    const int kept = int(QDir(batched.landed.path()).entryList(QDir::Files).size());
    EXPECT_EQ(kept, int(QDir(single.landed.path()).entryList(QDir::Files).size()));
    EXPECT_EQ(kept, batched.placed - 1); // m2's photo
    EXPECT_EQ(batched.store.takeTouchedChatIds(), (std::vector<QString>{"c1", "c2", "c3"}));
    // Again: everything skipped, every second copy taken back.
    EXPECT_EQ(batched.run(out.zipPath, {"c1", "c2", "c3"}), (ArchiveImportOutcome{10, 3, 9, 0}));
    EXPECT_EQ(int(QDir(batched.landed.path()).entryList(QDir::Files).size()), kept);
    // A run that adds nothing reports no touched chat.
    EXPECT_TRUE(batched.store.takeTouchedChatIds().empty());
}

// Makes one line of messages.jsonl, line break included, in chat c1. The id, body and metadata are
// pasted in unescaped, so they must already be valid inside JSON; tests use this to pass broken
// bodies. Empty metadata leaves the key out.
std::string line(const QString& id, const std::string& body, const std::string& metadata = "")
{
    return R"({"kind":"history_sync_message","chat_id":"c1","message_id":")" + id.toStdString()
         + R"(","sender_id":"s","emitted_at":1,"mode":"normal","body":)" + body + (metadata.empty() ? "" : ",\"metadata\":" + metadata) + "}\n";
}

TEST(ArchiveRestoreRules, MediaPathsBadLinesCapsAndCancellation)
{
    QTemporaryDir tmp;
    const auto zipOf = [&](const QByteArray& jsonl, const QString& name = "a.zip") {
        // The file under c2 gives the path ../c2/x.jpg a real target, so its rejection cannot be
        // put down to an absent file.
        return ziptest::craftZip(tmp.filePath(name), {{"messages.jsonl", jsonl}, {"media/c1/ok.jpg", "jpg"}, {"media/c2/x.jpg", "x"}});
    };
    {
        SCOPED_TRACE("values with / or .. are not used; a map left empty is dropped");
        Restore r;
        // m1 keeps one of its two entries, m2 loses its only one and with it the map, and m3 names
        // a file the zip does not hold but keeps its other key. The line that is not JSON and the
        // blank one are passed over without an error, leaving three messages.
        const QByteArray jsonl = QByteArray::fromStdString(
            line("m1", R"([{"kind":"image","url":""},{"kind":"image","url":""}])", R"({"archived_media":{"0":"../c2/x.jpg","1":"ok.jpg"}})")
            + line("m2", R"([{"kind":"image","url":""}])", R"({"archived_media":{"0":"a/ok.jpg"}})")
            + line("m3", R"([{"kind":"image","url":""}])", R"({"archived_media":{"0":"missing.jpg"},"k":1})") + "not json\n\n");
        EXPECT_EQ(r.run(zipOf(jsonl), {"c1"}), (ArchiveImportOutcome{3, 1}));
        const std::vector<MessageRow> rows = r.target.rows();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(Json::parse(rows[0].metadataJson->toStdString())["archived_media"].size(), 1u);
        // Restored messages are marked as history from elsewhere, like those of another device.
        EXPECT_EQ(*rows[1].metadataJson, R"({"from_history_sync":true})");
        EXPECT_EQ(*rows[2].metadataJson, R"({"k":1,"from_history_sync":true})");
        // Only ok.jpg of m1 reached the relocator; the rejected names were dropped before it.
        EXPECT_EQ(r.placed, 1);
    }
    {
        SCOPED_TRACE("a body element that is no object stops the restore; earlier messages stay");
        Restore r;
        // Unlike a line that is not JSON, which is skipped, a readable record with a bad body ends
        // the run. m1 is stored by then and m3 is not reached.
        const QByteArray jsonl = QByteArray::fromStdString(line("m1", "[]") + line("m2", "[7]") + line("m3", "[]"));
        EXPECT_THROW(r.run(zipOf(jsonl), {"c1"}), std::runtime_error);
        EXPECT_EQ(r.target.rows().size(), 1u);
    }
    {
        SCOPED_TRACE("a line above 16 MiB fails with a clear error");
        Restore r;
        // The line is nothing but spaces, yet the limit applies before it could pass as blank.
        const QByteArray jsonl = QByteArray::fromStdString(line("m1", "[]")) + QByteArray(kArchiveLineLimit + 10, ' ') + "\n";
        try {
            r.run(zipOf(jsonl), {"c1"});
            ADD_FAILURE() << "the long line was read";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "a message line of the archive is longer than 16 MiB");
        }
        EXPECT_EQ(r.target.rows().size(), 1u);
    }
    {
        SCOPED_TRACE("read in batches: blank lines, a line of exactly 16 MiB, CRLF, no final line break");
        Restore r;
        QByteArray jsonl(300'000, '\n');
        for (int i = 0; i < 600; ++i) jsonl += QByteArray::fromStdString(line(QString("b%1").arg(i), "[]")).replace("\n", "\r\n");
        // The line is built in two halves around its text. chopped(2) removes the closing brace
        // and line break that line() adds, and the tail closes the string, object, array and
        // record again.
        const QByteArray head = QByteArray::fromStdString(line("big", R"([{"kind":"text","text":")")).chopped(2); // its "}\n"
        const QByteArray tail = R"("}]})";
        // The filler is the limit less both halves, so the line is exactly at the limit, its line
        // break not counted. One more byte would make it fail as in the case above.
        jsonl += head + QByteArray(kArchiveLineLimit - head.size() - tail.size(), 'x') + tail + "\n";
        jsonl += QByteArray::fromStdString(line("last", "[]")).chopped(1);
        // 600 CRLF lines, the big one and the last one without a line break make 602.
        EXPECT_EQ(r.run(zipOf(jsonl), {"c1"}), (ArchiveImportOutcome{602, 1}));
        EXPECT_EQ(r.target.rows().size(), 602u);
    }
    {
        SCOPED_TRACE("a bad line after several batches: what came before it is stored");
        Restore r;
        QByteArray jsonl;
        for (int i = 0; i < 700; ++i) jsonl += QByteArray::fromStdString(line(QString("k%1").arg(i), "[]"));
        // The byte 0xff cannot occur in UTF-8. Such a line stops the restore, where plain text
        // that is not JSON is skipped.
        jsonl += "{\"chat_id\":\"c1\",\"text\":\"\xff\"}\n";
        jsonl += QByteArray::fromStdString(line("after", "[]"));
        EXPECT_THROW(r.run(zipOf(jsonl), {"c1"}), std::runtime_error);
        EXPECT_EQ(r.target.rows().size(), 700u);
    }
    {
        SCOPED_TRACE("no messages.jsonl: nothing, without failing");
        Restore r;
        EXPECT_EQ(r.run(ziptest::craftZip(tmp.filePath("b.zip"), {{"manifest.json", "{}"}}), {"c1"}), (ArchiveImportOutcome{0, 0}));
    }
    QByteArray many;
    for (int i = 0; i < 5; ++i) many += QByteArray::fromStdString(line(QString("m%1").arg(i), "[]"));
    {
        SCOPED_TRACE("cancelled while unpacking: nothing stored");
        Restore r;
        auto token = std::make_shared<ZipCancelToken>();
        Task<ArchiveImportOutcome> job = r.importer().importArchive({token, {"c1"}, 5, {}, r.landed.filePath("x"), zipOf(many)});
        // The token is cancelled before runTask drives the job to its end, so no message gets
        // stored and the unpack folder is removed as well.
        token->cancel();
        EXPECT_THROW(runTask(std::move(job)), ArchiveImportCancelled);
        EXPECT_TRUE(r.target.rows().empty());
        EXPECT_FALSE(QFileInfo::exists(r.landed.filePath("x")));
    }
    {
        SCOPED_TRACE("cancelled half-way: what was stored stays");
        Restore r;
        auto token = std::make_shared<ZipCancelToken>();
        // Stored one at a time, progress follows each message, so a cancel at 2 leaves exactly the
        // first two of five.
        EXPECT_THROW(r.run(zipOf(many), {"c1"}, token, [&](int64_t done, int64_t) { if (done == 2) token->cancel(); }), ArchiveImportCancelled);
        EXPECT_EQ(r.target.rows().size(), 2u);
    }
}

// Covers what differs when lines are stored by the batch: media of a whole batch are copied before
// its transaction, so a stop in between has copies to take back.
TEST(ArchiveRestoreRules, BatchesStopWholeAndStartAgain)
{
    QTemporaryDir tmp;
    const auto zipOf = [&](const QByteArray& jsonl, const QString& name) {
        return ziptest::craftZip(tmp.filePath(name), {{"messages.jsonl", jsonl}, {"media/c1/ok.jpg", "jpg"}});
    };
    const std::string photo = R"([{"kind":"image","url":""}])";
    const std::string landsPhoto = R"({"archived_media":{"0":"ok.jpg"}})";
    {
        SCOPED_TRACE("a record that forms no message: those before it stored, no copy left for those after it");
        Restore r;
        r.batched = true;
        // All four lines fall into one batch. The copies for m1 and m3 are both made before the
        // bad m2 ends the run, so two were placed and only that of m1 remains.
        const QByteArray jsonl = QByteArray::fromStdString(line("m1", photo, landsPhoto) + line("m1", "[]") + line("m2", "[7]") +
                                                           line("m3", photo, landsPhoto));
        EXPECT_THROW(r.run(zipOf(jsonl, "bad.zip"), {"c1"}), std::runtime_error);
        const std::vector<MessageRow> rows = r.target.rows();
        ASSERT_EQ(rows.size(), 1u); // the repeated id is added once
        EXPECT_EQ(r.placed, 2);
        EXPECT_EQ(QDir(r.landed.path()).entryList(QDir::Files).size(), 1);
    }
    QByteArray jsonl;
    // Every hundredth message from k000 to k600 has a photo, seven in all. Ids are padded to three
    // digits so that their text order is their number order, which the check of the first and last
    // row needs.
    for (int i = 0; i < 700; ++i) jsonl += QByteArray::fromStdString(line(QString("k%1").arg(i, 3, 10, QChar('0')), i % 100 ? "[]" : photo, i % 100 ? "" : landsPhoto));
    const QString zip = zipOf(jsonl, "many.zip");
    // 256 and 512 are the ends of the first two batches, where progress reports. 1 is no such
    // point and selects the cancel inside the relocator instead.
    for (const int stopAfter : {1, 256, 512}) {
        SCOPED_TRACE(stopAfter);
        Restore r;
        r.batched = true;
        auto token = std::make_shared<ZipCancelToken>();
        std::vector<int64_t> dones;
        // A cancel seen in the middle of a batch's media stops it before its transaction.
        int relocations = 0;
        ArchiveImporter importer([&r](std::vector<HistorySyncMessage> m) { return r.store.addMany(std::move(m)); },
                                 [&](QString file, QString, QString name) -> Task<std::optional<QString>> {
                                     const QString path = r.landed.filePath(QString("%1-%2").arg(++r.placed).arg(name));
                                     // The copy under way still succeeds and returns its path, so
                                     // the importer has to remove it afterwards: this case expects
                                     // no file and no row.
                                     if (++relocations == 1 && stopAfter == 1) token->cancel();
                                     co_return QFile::copy(file, path) ? std::optional(path) : std::nullopt;
                                 });
        const auto progress = [&](int64_t done, int64_t) {
            dones.push_back(done);
            if (done == stopAfter) token->cancel();
        };
        EXPECT_THROW(runTask(importer.importArchive({token, {"c1"}, 700, progress, r.landed.filePath("x"), zip})), ArchiveImportCancelled);
        const size_t kept = stopAfter == 1 ? 0u : size_t(stopAfter);
        EXPECT_EQ(r.target.rows().size(), kept);
        // Rounds up to the photos among the first kept messages: 256 gives 3 (k000, k100, k200),
        // 512 gives 6 and 0 gives 0.
        EXPECT_EQ(size_t(QDir(r.landed.path()).entryList(QDir::Files).size()), (kept + 99) / 100);
        // Started again, it adds what is missing and leaves the rest.
        const ArchiveImportOutcome again = r.run(zip, {"c1"});
        // The second run reads all 700 again and skips those stored before the cancel, so nothing
        // needs to remember where the first one stopped.
        EXPECT_EQ(again, (ArchiveImportOutcome{700, 1, int64_t(kept), 0}));
        const std::vector<MessageRow> rows = r.target.rows();
        ASSERT_EQ(rows.size(), 700u);
        EXPECT_EQ(rows.front().id, "k000");
        EXPECT_EQ(rows.back().id, "k699");
        EXPECT_EQ(QDir(r.landed.path()).entryList(QDir::Files).size(), 7);
    }
}

TEST(ArchivePreviewOfFiles, AManifestThatIsNotUtf8IsNotAnArchive)
{
    QTemporaryDir tmp;
    // Cut off inside the version string, so each case can put its bytes there and then close the
    // JSON. The good zip uses the same pieces, which leaves the added bytes as the only
    // difference.
    const QByteArray manifest = R"({"format_version":1,"owner_user_id":"usr_me","app_version":"1.0)";
    const QByteArray conversations = R"([{"chat_id":"c1","title":"Ana"}])";
    const QString good = ziptest::craftZip(tmp.filePath("good.zip"), {{"manifest.json", manifest + "\"}"}, {"conversations.json", conversations}});
    EXPECT_EQ(runTask(previewArchive("usr_me", good)).status, ArchivePreviewStatus::ok);
    for (const QByteArray& bad : {QByteArray("\xff"), QByteArray("\xc3"), QByteArray("\xed\xa0\x80")}) { // stray, cut, a surrogate
        const QString zip = ziptest::craftZip(tmp.filePath("bad.zip"), {{"manifest.json", manifest + bad + "\"}"}, {"conversations.json", conversations}});
        EXPECT_EQ(runTask(previewArchive("usr_me", zip)).status, ArchivePreviewStatus::notAnArchive) << bad.toHex().toStdString();
    }
}

// The chats hold two, one and three messages in the order they are created, so the expected order
// can only come from the counts. The chat named Quiet has none and is left out.
TEST(ArchivableChats, BusiestFirstWithFallbackTitles)
{
    ArchiveDb db;
    db.chat("cnv_01HZX9AB7QK2", "direct", "");
    db.chat("cnv_1", "direct", "");
    db.chat("c_peer", "direct", "");
    db.chat("empty", "group", "Quiet");
    ChatsCompanion peer;
    // The spaces around the nickname must be trimmed, and the type agent is what sets the flag
    // expected as true below.
    peer.peerJson = QString(R"({"nickname":" Bo ","type":"agent","avatar_url":"http://a"})");
    runTask(db.db->chats().update(peer, ChatsTable::chatId.eq("c_peer")));
    db.message("x1", "cnv_1", 1, "[]");
    db.message("x2", "cnv_01HZX9AB7QK2", 1, "[]");
    db.message("x3", "cnv_01HZX9AB7QK2", 2, "[]");
    db.message("x4", "c_peer", 1, "[]");
    db.message("x5", "c_peer", 2, "[]");
    db.message("x6", "c_peer", 3, "[]");
    const std::vector<ArchivableChat> chats = runTask(loadArchivableChats(*db.db));
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_EQ(chats[0], (ArchivableChat{"c_peer", "direct", "Bo", "http://a", true, 3}));
    // With no title and no nickname the name comes from the id: the long one is shortened to its
    // last six characters, while cnv_1 is shown whole.
    EXPECT_EQ(chats[1].title, "AB7QK2");
    EXPECT_EQ(chats[2].title, "cnv_1");
    // Peer data that cannot be parsed is treated like none, so the title falls back to the id
    // without an error.
    EXPECT_EQ(archivableChatFrom("c", "group", "", "", QString("not json"), 1).title, "c");
}

} // namespace
