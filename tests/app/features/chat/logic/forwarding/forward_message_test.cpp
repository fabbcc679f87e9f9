// Forwarding over the real notifiers, database file and fake service: a record with its
// attachments to two targets, pulls shared by all targets, the 1 GiB packing rule, failing
// pulls, file forwards and the result notices.
#include "app/features/chat/logic/forwarding/forward_message.h"

#include "app/core/downloads/download_service.h"
#include "app/features/chat/logic/conversation_details_cache.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using testsupport::FakeResponse;

namespace messagestest {
namespace {

// Plays the screen's part in a forward and records what it was asked: the files and seed shown for
// confirmation, the mention session and the notices. The lists grow over all forwards of one test,
// so a test that runs several either clears them or reads them by position.
class ForwardFlowTest : public MessageNotifierFixture {
protected:
    void SetUp() override { start(); }
    // Builds a screen that stays open, picks the given targets and confirms at once. Tests that
    // need another behaviour replace single callbacks on the returned host before they start the
    // forward.
    ForwardHost host(QList<ForwardTarget> targets)
    {
        ForwardHost h;
        h.mounted = [] { return true; };
        // The captures of a coroutine lambda live in the closure, not in the coroutine's frame.
        // The host, or a copy that holds this closure, therefore has to outlive the task. A
        // temporary host passed inside the runTask expression does, since it lives until that
        // expression ends.
        h.pickTargets = [targets]() -> Task<std::optional<QList<ForwardTarget>>> { co_return targets; };
        // Keeps every offered file and adds nothing of its own. An absent mention session is noted
        // as "-", so that each confirmation leaves exactly one entry in all three lists.
        h.confirm = [this](QStringList files, QString seed, std::optional<QString> mention) -> Task<std::optional<ForwardConfirmResult>> {
            confirmed << files;
            seeds << seed;
            mentions << mention.value_or("-");
            co_return ForwardConfirmResult{{}, files};
        };
        h.notify = [this](ForwardNoticeKind kind, QString text) { notices << std::make_pair(kind, text); };
        // Media paths resolve against the build's origin; the fake service stands in for it.
        h.fetch = [this](QString url) {
            return fetchForwardBytes(fake.origin() + QUrl(url).path());
        };
        // Everything a forward writes lands below this folder, which lets a test look for leftover
        // "fwd_" folders afterwards.
        h.tempDir = tmp.path();
        return h;
    }
    static ForwardTarget directTo(const QString& chat, const QString& peer) { return {chat, peer, "direct", peer}; }
    // Every image is called "a.png" whatever its path, so two of them in a batch already clash by
    // name. The size is only what the message declares and need not match the bytes served, which
    // lets a test claim a gibibyte and serve three bytes.
    static Message image(const QString& id, const QString& path, int64_t size = 4)
    {
        Message m = textMessage(id, 1000, "", "u2");
        m.fragments = {Fragment(MediaFragment{.kind = "image", .url = path, .name = "a.png", .mime = "image/png", .size = size})};
        return m;
    }
    // Takes a new snapshot of the frames on each call, in the order they were sent, so it can be
    // polled while a forward is still sending.
    std::vector<Envelope> sends() const { return ws->framesOf("message.send"); }
    // Gives an empty string when there was no notice, so a missing one fails the comparison
    // instead of reading past the list.
    QString lastNotice() const { return notices.isEmpty() ? QString() : notices.back().second; }

    testsupport::TempDir tmp;
    QStringList confirmed;
    QStringList seeds;
    QStringList mentions;
    QList<std::pair<ForwardNoticeKind, QString>> notices;
};

TEST_F(ForwardFlowTest, ARecordWithAttachmentsGoesToEveryTargetAndEachFileIsPulledOnce)
{
    fake.route("GET", "/files/p/a.png").reply(FakeResponse::status(200, "PNG1", "image/png"));
    fake.route("GET", "/files/q/a.png").reply(FakeResponse::status(200, "PNG2", "image/png"));
    const QList<Message> batch = {textMessage("m1", 1000, "hello"), image("m2", "/files/p/a.png"),
                                  image("m3", "/files/q/a.png")};
    // Two targets, one direct and one group, share a single round of downloads: each path is
    // requested once, not once per target.
    const bool started = testsupport::runTask(forwardMessages(
        *scope, host({directTo("c2", "u3"), {"g1", "g1", "group", "Team"}}), batch, {.peerId = "u2", .sessionName = "Ben"}));
    EXPECT_TRUE(started);
    EXPECT_EQ(fake.requests("GET", "/files/p/a.png").size(), 1u);
    EXPECT_EQ(fake.requests("GET", "/files/q/a.png").size(), 1u);
    ASSERT_EQ(confirmed.size(), 3);
    EXPECT_TRUE(QFileInfo(confirmed[0]).fileName().endsWith(".md"));
    EXPECT_EQ(QFileInfo(confirmed[1]).fileName(), "a.png");
    // Both images are called "a.png". The separate folders would already keep them apart on disk,
    // but the record refers to files by name alone, so the second one needs its number there as
    // well.
    EXPECT_EQ(QFileInfo(confirmed[2]).fileName(), "a (2).png");
    // Every file sits in a folder of its own.
    EXPECT_EQ(QSet<QString>({QFileInfo(confirmed[0]).path(), QFileInfo(confirmed[1]).path(), QFileInfo(confirmed[2]).path()}).size(), 3);
    EXPECT_EQ(mentions.first(), "-");
    // With attachments the frames may go out after the forward has returned, so the count is
    // awaited. The assertion is fatal because the next lines index into the result.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sends().size() == 2; }));
    EXPECT_EQ(sends()[0].to->id, "u3");
    EXPECT_EQ(sends()[1].to->id, "g1");
    // Three fragments: the record and the two images. The confirmation added no caption.
    EXPECT_EQ(sends()[0].payload["message"]["body"]["fragments"].size(), 3u);
    EXPECT_EQ(lastNotice(), "Forwarded");
    QFile record(confirmed[0]);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QString md = QString::fromUtf8(record.readAll());
    EXPECT_TRUE(md.startsWith("# Chat history with ")) << md.toStdString();
    EXPECT_TRUE(md.contains("`a (2).png`"));
}

TEST_F(ForwardFlowTest, TwoForwardsOfTheSameBatchWriteTwoRecords)
{
    const QList<Message> batch = {textMessage("m1", 1000, "hello"), textMessage("m2", 2000, "again")};
    testsupport::runTask(forwardMessages(*scope, host({directTo("c2", "u3")}), batch, {.isGroup = true, .sessionName = "G"}));
    testsupport::runTask(forwardMessages(*scope, host({directTo("c2", "u3")}), batch, {.isGroup = true, .sessionName = "G"}));
    ASSERT_EQ(confirmed.size(), 2);
    // The same batch and session give the same file name, so only the folder can keep the two
    // records apart.
    EXPECT_EQ(QFileInfo(confirmed[0]).fileName(), QFileInfo(confirmed[1]).fileName());
    EXPECT_NE(confirmed[0], confirmed[1]) << "the second record must not replace the first";
    EXPECT_TRUE(QFileInfo::exists(confirmed[0]));
}

TEST_F(ForwardFlowTest, AGroupRecordNamesSendersByTheirCachedGroupNickname)
{
    ConversationDetails details;
    // One nickname has spaces around it and must be printed trimmed. The other is blank and must
    // count as absent, so that the name carried by the message is used instead of an empty
    // heading.
    details.participants = {ConversationParticipant{"u2", "member", "  Benny  "}, ConversationParticipant{"u3", "member", " "}};
    // The entry is stored under the id of the conversation the messages come from, not under the
    // target's, and before the forward starts, as the names are looked up while the record is
    // built.
    scope->read(conversationDetailsCacheProvider)->put("g9", details);
    Message fromBen = textMessage("m1", 1000, "hello", "u2", "g9");
    Message fromCy = textMessage("m2", 2000, "hi", "u3", "g9");
    fromCy.senderDisplayName = QString("Cy Cached");
    testsupport::runTask(forwardMessages(*scope, host({directTo("c2", "u4")}), {fromBen, fromCy}, {.isGroup = true, .sessionName = "G"}));
    ASSERT_EQ(confirmed.size(), 1);
    QFile record(confirmed[0]);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QString md = QString::fromUtf8(record.readAll());
    EXPECT_TRUE(md.contains("**Benny**")) << md.toStdString();
    EXPECT_FALSE(md.contains("**u2**"));
    EXPECT_TRUE(md.contains("**Cy Cached**")) << "a blank nickname leaves the other lookups";
}

TEST_F(ForwardFlowTest, PackingIsAllowedAtOneGibibyteAndRefusedOneByteAboveBeforeAnyDownload)
{
    QList<Message> batch;
    for (int i = 0; i < 11; ++i) {
        const QString path = QString("/files/z%1/a.png").arg(i);
        fake.route("GET", path).reply(FakeResponse::status(200, "PNG", "image/png"));
        // Eleven images are one more than may travel separately, which forces packing. The first
        // declares the limit minus 10 and the other ten declare 1 each, so the sum is exactly the
        // limit and is still accepted.
        batch << image(QString("z%1").arg(i), path, i == 0 ? kForwardPackSourceLimit - 10 : 1);
    }
    ASSERT_EQ(classifyBatchForward(batch), BatchForwardShape::zipped);
    testsupport::runTask(forwardMessages(*scope, host({directTo("c2", "u3")}), batch, {.isGroup = true, .sessionName = "G"}));
    EXPECT_EQ(fake.requests("GET", "/files/z0/a.png").size(), 1u);
    ASSERT_EQ(confirmed.size(), 2);
    EXPECT_TRUE(confirmed[1].endsWith(".zip"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return sends().size() == 1; }));

    // Emptied so that the check at the end shows that the second forward never reached the
    // confirmation.
    confirmed.clear();
    // One more declared byte puts the sum at the limit plus 1. The refusal has to come from the
    // declared sizes alone, since the request count for the first file must stay at 1.
    batch[1] = image("z1", "/files/z1/a.png", 2);
    const bool started = testsupport::runTask(forwardMessages(*scope, host({directTo("c2", "u3")}), batch,
                                                              {.isGroup = true, .sessionName = "G"}));
    EXPECT_FALSE(started);
    EXPECT_EQ(lastNotice(), "These attachments are too large to pack");
    EXPECT_EQ(fake.requests("GET", "/files/z0/a.png").size(), 1u) << "nothing downloaded again";
    EXPECT_TRUE(confirmed.isEmpty());
}

TEST_F(ForwardFlowTest, NamesThatSanitiseAlikeArePackedSideBySide)
{
    QList<Message> batch;
    for (int i = 0; i < 11; ++i) {
        const QString path = QString("/files/s%1/a.png").arg(i);
        fake.route("GET", path).reply(FakeResponse::status(200, "PNG", "image/png"));
        // The six even and five odd messages carry two different names, and both turn into
        // "a_b.png". Names compared before sanitising would look distinct and then meet in one
        // archive, so they have to be told apart in their final form.
        Message m = image(QString("s%1").arg(i), path, 3);
        // "a:b.png" and "a?b.png" are distinct here and one name once sanitised.
        m.fragments = {Fragment(MediaFragment{.kind = "image", .url = path, .name = i % 2 ? "a:b.png" : "a?b.png",
                                              .mime = "image/png", .size = 3})};
        batch << m;
    }
    ASSERT_EQ(classifyBatchForward(batch), BatchForwardShape::zipped);
    const bool started = testsupport::runTask(forwardMessages(*scope, host({directTo("c2", "u3")}), batch,
                                                              {.isGroup = true, .sessionName = "G"}));
    EXPECT_TRUE(started) << lastNotice().toStdString();
    // The record and one archive, instead of eleven single files.
    ASSERT_EQ(confirmed.size(), 2);
    EXPECT_TRUE(confirmed[1].endsWith(".zip"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return sends().size() == 1; }));
}

// A single failed download ends the whole forward, including the text message that needed none.
// Nothing goes out in part.
TEST_F(ForwardFlowTest, AFailedPullSendsNothing)
{
    fake.route("GET", "/files/p/a.png").reply(FakeResponse::status(500));
    const QList<Message> batch = {textMessage("m1", 1000, "hello"), image("m2", "/files/p/a.png")};
    const bool started = testsupport::runTask(forwardMessages(*scope, host({directTo("c2", "u3")}), batch, {.isGroup = true, .sessionName = "G"}));
    EXPECT_FALSE(started);
    EXPECT_EQ(lastNotice(), "Couldn't forward");
    EXPECT_TRUE(sends().empty());
}

TEST_F(ForwardFlowTest, TwoCaptionedImagesSeedTheDialogAndGoAsOneMessage)
{
    fake.route("GET", "/files/p/a.png").reply(FakeResponse::status(200, "PNG1", "image/png"));
    fake.route("GET", "/files/q/a.png").reply(FakeResponse::status(200, "PNG2", "image/png"));
    Message a = image("m1", "/files/p/a.png");
    a.fragments.push_back(Fragment(TextFragment{" first "}));
    Message b = image("m2", "/files/q/a.png");
    b.fragments.push_back(Fragment(TextFragment{"second"}));
    testsupport::runTask(forwardMessages(*scope, host({{"g1", "g1", "group", "Team"}}), {a, b}));
    // Images with captions need no record, so their texts become the suggested caption instead:
    // each one trimmed, joined by a line break in message order.
    EXPECT_EQ(seeds, QStringList({"first\nsecond"}));
    // A lone group target supplies its id, so its members can be mentioned in the caption.
    EXPECT_EQ(mentions, QStringList({"g1"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return sends().size() == 1; }));
}

TEST_F(ForwardFlowTest, TextsGoToEveryTargetInOrder)
{
    testsupport::runTask(forwardText(*scope, host({directTo("c2", "u3"), directTo("c3", "u4"), directTo("c4", "u5")}), "hi"));
    // Plain text needs no upload, so all three frames are already out when the task ends and no
    // waiting is needed.
    ASSERT_EQ(sends().size(), 3u);
    EXPECT_EQ(sends()[2].to->id, "u5");
    EXPECT_EQ(lastNotice(), "Forwarded");
    // Without this the success notice of the first forward would still be in the list beside the
    // one under test.
    notices.clear();
    testsupport::runTask(forwardText(*scope, host({directTo("c2", "u3")}), ""));
    EXPECT_EQ(lastNotice(), "Can't forward an empty message");
}

// One target whose send fails does not keep the others from receiving, nor the targets after it.
// The engine reports such a failure on the message itself (a failed bubble once no
// acknowledgement comes), not to the forward, whose hand-off to every target succeeded.
TEST_F(ForwardFlowTest, OneTargetFailingLeavesTheOthersTheirMessage)
{
    ws->refusedRecipients = {"u4"};
    Message text = textMessage("m1", 1000, "pass it on");
    testsupport::runTask(forwardMessage(*scope, host({directTo("c2", "u3"), directTo("c3", "u4"), directTo("c4", "u5")}), text));
    QStringList reached;
    for (const Envelope& e : sends()) reached << e.to->id;
    EXPECT_EQ(reached, (QStringList{"u3", "u5"}));
    // The refused chat "c3" is checked like the others: the message is listed in its own
    // conversation even though no frame for it was accepted.
    for (const QString chat : {"c2", "c3", "c4"}) {
        ASSERT_EQ(stateOf(chat).items.size(), 1) << chat.toStdString();
        EXPECT_EQ(textOf(stateOf(chat).items.back()), "pass it on");
    }
    EXPECT_EQ(lastNotice(), "Forwarded");
}

// The pair holds successes first, then failures. Only a mixed result shows the counts: {2, 1} is a
// warning with both numbers, {0, 3} a plain error and {3, 0} a plain success.
TEST_F(ForwardFlowTest, ResultNoticesCountSuccessesAndFailures)
{
    const ForwardHost h = host({});
    showForwardResult(h, {2, 1});
    showForwardResult(h, {0, 3});
    showForwardResult(h, {3, 0});
    ASSERT_EQ(notices.size(), 3);
    EXPECT_EQ(notices[0], std::make_pair(ForwardNoticeKind::warning, QString("Forwarded (2 succeeded / 1 failed)")));
    EXPECT_EQ(notices[1], std::make_pair(ForwardNoticeKind::error, QString("Couldn't forward")));
    EXPECT_EQ(notices[2], std::make_pair(ForwardNoticeKind::success, QString("Forwarded")));
}

TEST_F(ForwardFlowTest, RemoteFilesUseALocalCopyInTheProgramsFoldersOnlyAndMissingFilesSendNothing)
{
    // A fatal assertion needs a function returning void, which this lambda is. On failure it
    // leaves the lambda only, and the test itself goes on.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const QString downloads = home.file("downloads");
    // Makes this folder the download folder for the forward. The file written below it then counts
    // as a local copy, and the service is not asked for it.
    prefs->setString(DownloadService::kCustomDirKey, downloads);
    ASSERT_TRUE(QDir().mkpath(downloads));
    const QString local = QDir(downloads).filePath("report.pdf");
    write(local, "PDF");
    testsupport::runTask(forwardRemoteFile(*scope, host({directTo("c2", "u3")}), "report.pdf", local, "/files/r/report.pdf"));
    EXPECT_TRUE(fake.requests("GET", "/files/r/report.pdf").empty());
    ASSERT_TRUE(testsupport::spinUntil([&] { return sends().size() == 1; }));
    EXPECT_EQ(sends()[0].payload["message"]["body"]["fragments"][0]["name"], "report.pdf");

    // A stored path naming a file elsewhere (or a link in the folder pointing there) is never
    // read: the service's copy goes instead, or nothing when there is none.
    const QString secret = tmp.file("id_rsa");
    write(secret, "PRIVATE KEY 7f3a");
    fake.route("GET", "/files/r/id_rsa").reply(FakeResponse::status(200, "REMOTE", "application/octet-stream"));
    // The stored path lies outside the download folder, so it is passed over and the file is
    // fetched from its URL, which accounts for the one request.
    testsupport::runTask(forwardRemoteFile(*scope, host({directTo("c2", "u3")}), "id_rsa", secret, "/files/r/id_rsa"));
    EXPECT_EQ(fake.requests("GET", "/files/r/id_rsa").size(), 1u);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sends().size() == 2; }));
    const QString link = QDir(downloads).filePath("id_rsa");
    // The link's own path is inside the download folder while its target is not. Comparing the
    // path as text would accept it, so the link has to be resolved before the decision.
    ASSERT_TRUE(QFile::link(secret, link));
    testsupport::runTask(forwardRemoteFile(*scope, host({directTo("c2", "u3")}), "id_rsa", link, QString()));
    EXPECT_EQ(lastNotice(), "No file to forward");
    testsupport::runTask(forwardRemoteFile(*scope, host({directTo("c2", "u3")}), "id_rsa", secret, QString()));
    EXPECT_EQ(lastNotice(), "No file to forward");
    EXPECT_EQ(sends().size(), 2u);
    // Looks at every request of the whole test, both in the raw body and in the parsed parts, so
    // the bytes would be noticed in either form of upload.
    for (const testsupport::RecordedRequest& r : fake.requests()) {
        EXPECT_FALSE(r.body.contains("PRIVATE KEY")) << r.target.toStdString();
        for (const testsupport::MultipartPart& part : r.parts) EXPECT_FALSE(part.bytes.contains("PRIVATE KEY")) << r.target.toStdString();
    }

    testsupport::runTask(forwardLocalFile(*scope, host({directTo("c2", "u3")}), tmp.file("gone.pdf")));
    EXPECT_EQ(lastNotice(), "File no longer exists");
    EXPECT_EQ(sends().size(), 2u);
}

TEST_F(ForwardFlowTest, AScreenClosedWhileFilesComeInStopsTheRestAndPacksNothing)
{
    QList<Message> batch;
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << QString("/files/x%1/a.png").arg(i);
        fake.route("GET", paths.back()).reply(FakeResponse::status(200, "PNG", "image/png"));
        batch << image(QString("x%1").arg(i), paths.back(), 3);
    }
    ASSERT_EQ(classifyBatchForward(batch), BatchForwardShape::zipped);
    bool closed = false;
    ForwardHost h = host({directTo("c2", "u3")});
    h.mounted = [&closed] { return !closed; };
    // The original callback is copied before it is replaced. A wrapper that reached for h.fetch
    // itself would call itself without end.
    const auto fetch = h.fetch;
    // The flag changes before the first download is even created. That one still runs, but the
    // open state has to be asked again before the next, so 1 of the 12 paths is requested.
    h.fetch = [&closed, fetch](QString url) {
        closed = true; // the user closes the screen once the first download is under way
        return fetch(url);
    };
    const bool started = testsupport::runTask(forwardMessages(*scope, h, batch, {.isGroup = true, .sessionName = "G"}));
    EXPECT_FALSE(started);
    size_t pulls = 0;
    for (const QString& p : paths) pulls += fake.requests("GET", p).size();
    EXPECT_EQ(pulls, 1u) << "downloads still waiting are not started";
    EXPECT_TRUE(QDir(tmp.path()).entryList({"fwd_*"}, QDir::Dirs).isEmpty()) << "nothing packed";
    EXPECT_TRUE(confirmed.isEmpty());
    // A closed screen gets no notice either, not even one about failure.
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(sends().empty());
}

// Covers the path for a single message, which has no record and no packing. The closing has to be
// noticed between the download and the first target, or the message would appear in a chat.
TEST_F(ForwardFlowTest, AScreenClosedWhileAVoiceMessageDownloadsSendsNothing)
{
    fake.route("GET", "/files/v/voice.m4a").reply(FakeResponse::status(200, "M4A", "audio/mp4"));
    Message voice = textMessage("m1", 1000, "", "u2");
    voice.fragments = {Fragment(MediaFragment{.kind = "audio", .url = "/files/v/voice.m4a", .name = "voice.m4a",
                                              .mime = "audio/mp4", .size = 3, .duration = 2000})};
    bool closed = false;
    ForwardHost h = host({directTo("c2", "u3"), directTo("c3", "u4")});
    h.mounted = [&closed] { return !closed; };
    const auto fetch = h.fetch;
    h.fetch = [&closed, fetch](QString url) {
        closed = true;
        return fetch(url);
    };
    EXPECT_FALSE(testsupport::runTask(forwardMessage(*scope, h, voice)));
    EXPECT_EQ(fake.requests("GET", "/files/v/voice.m4a").size(), 1u);
    // Neither chat may list the message, so the stop comes before anything is inserted locally,
    // not just before the frames are sent.
    EXPECT_TRUE(stateOf("c2").items.isEmpty());
    EXPECT_TRUE(stateOf("c3").items.isEmpty());
    EXPECT_TRUE(sends().empty());
}

} // namespace
} // namespace messagestest
