// The composer's send paths over a real message notifier, database and fake service: text
// trimming and what keeps the input, commands, stickers, the typing signal's rate and
// envelope, staging with its cap, the size limit on sparse files, and batches.
#include "app/features/chat/logic/composer/composer_layout.h"
#include "app/features/chat/logic/composer/composer_session.h"
#include "app/features/chat/logic/composer/pasted_files.h"
#include "app/core/downloads/temp_work_claims.h"
#include "app/features/chat/logic/attachments/attachment_files.h"
#include "tests/support/png_bytes.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace messagestest {
namespace {

using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::spinUntil;

// Holds one session over the base fixture's scope and records what it reports through its
// callbacks. The session is null until open() is called. As a member of the derived class it is
// destroyed before the members of the base, so it does not outlive the scope it refers to.
class ComposerSessionTest : public MessageNotifierFixture {
protected:
    // The session is built only after seeding has finished. Passing nullopt as the peer gives a
    // direct chat whose recipient is unknown; a group needs no peer.
    void open(bool group = false, std::optional<QString> peer = kPeer)
    {
        start();
        waitSeeded();
        session = std::make_unique<ComposerSession>(*scope, ComposerTarget{kChat, group, std::move(peer)});
        session->onNotice = [this](ComposerNotice n, int) { notices.push_back(n); };
        session->onSlashUse = [this](const QString& t) { slashUses.push_back(t); };
    }
    // Reads only the first fragment, and at() throws when the frame is not there yet, so wait for
    // the frame count before calling it.
    QString sentText(size_t i) const
    {
        const auto frames = ws->framesOf("message.send");
        return QString::fromStdString(frames.at(i).payload["message"]["body"]["fragments"][0]["text"].get<std::string>());
    }
    QString writeFile(const QString& name, qint64 size)
    {
        const QString path = home.file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size)); // sparse: no disk is spent on the limit tests
        return path;
    }
    // Encodes a real picture of 4 by 3 pixels, unlike writeFile, whose zeros do not decode. The
    // batch test relies on these two numbers.
    QString writeImage(const QString& name, const char* format)
    {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = home.file(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }
    // The size is read from disk here, so the file must already have its final length.
    PickedFile picked(const QString& path) { return PickedFile{path, QFileInfo(path).fileName(), QFileInfo(path).size()}; }
    // A named list: GCC 12 frees a braced temporary handed to a coroutine twice.
    void drop(QList<PickedFile> files, CaptionContent caption = {})
    {
        testsupport::runTask(session->handleDroppedFiles(files, caption, false));
    }
    // The condition is never true, so this always spins for the whole limit. It gives a send that
    // should not happen the time to show up before a test checks that nothing went out.
    void waitIdle() { spinUntil([] { return false; }, 50); }

    std::unique_ptr<ComposerSession> session;
    std::vector<ComposerNotice> notices;
    QStringList slashUses;
};

TEST_F(ComposerSessionTest, PlainTextIsTrimmedAndBlankTextSendsNothing)
{
    open();
    EXPECT_EQ(session->sendMessage({.text = "   "}), ComposerSendOutcome::nothing);
    // The text goes out trimmed as "/new", while the slash callback receives it as typed, with its
    // spaces.
    EXPECT_EQ(session->sendMessage({.text = "  /new  "}), ComposerSendOutcome::sent);
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 1; }));
    EXPECT_EQ(sentText(0), "/new");
    EXPECT_EQ(slashUses, QStringList{"  /new  "});
    const Envelope e = ws->framesOf("message.send")[0];
    EXPECT_EQ(e.to->id, kPeer);
    EXPECT_EQ(e.to->type, "direct");

    // Command text is sent exactly as given, spaces included, unlike the text passed to
    // sendMessage.
    EXPECT_TRUE(session->sendCommandText(" /review "));
    EXPECT_TRUE(session->sendStop());
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 3; }));
    EXPECT_EQ(sentText(1), " /review ");
    EXPECT_EQ(sentText(2), "/stop");
    EXPECT_TRUE(session->sendSticker("spark", "wave"));
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 4; }));
    // A sticker travels as an ordinary text fragment, with the two names joined by a dot inside
    // the bracketed marker.
    EXPECT_EQ(sentText(3), "[halv:spark.wave]");
}

TEST_F(ComposerSessionTest, AMissingRecipientBlocksEverySendAndSaysSo)
{
    open(false, std::nullopt);
    EXPECT_EQ(session->sendMessage({.text = "hello"}), ComposerSendOutcome::blocked);
    EXPECT_FALSE(session->sendCommandText("/stop"));
    EXPECT_FALSE(session->sendSticker("spark", "wave"));
    drop({picked(writeFile("a.pdf", 10))});
    // One notice for each of the four attempts: the message, the command, the sticker and the
    // dropped file.
    EXPECT_EQ(notices, (std::vector<ComposerNotice>(4, ComposerNotice::peerInfoMissing)));
    EXPECT_FALSE(session->sendTyping()) << "the signal time is kept but nothing goes out";
    waitIdle();
    EXPECT_TRUE(ws->frames.empty());
}

TEST_F(ComposerSessionTest, AGroupSendsToTheConversationAndMentionTextsDropOnlyABlankTail)
{
    // The missing peer does not block a group, because the envelope is addressed to the
    // conversation itself.
    open(true, std::nullopt);
    // With a mention present the fragments are sent rather than the plain text. The first keeps
    // its leading spaces, since trimming inside the list would change what was composed, and the
    // blank third is dropped, which leaves two of the three.
    ComposerDraft draft{.text = "  hi @Ann  ",
                        .fragments = {TextFragment{"  hi "}, MentionFragment{"u3", "Ann"}, TextFragment{"  "}},
                        .mentions = {MentionFragment{"u3", "Ann"}}};
    EXPECT_EQ(session->sendMessage(draft), ComposerSendOutcome::sent);
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 1; }));
    const Envelope e = ws->framesOf("message.send")[0];
    EXPECT_EQ(e.to->id, kChat);
    EXPECT_EQ(e.to->type, "group");
    const Json fragments = e.payload["message"]["body"]["fragments"];
    ASSERT_EQ(fragments.size(), 2u);
    EXPECT_EQ(fragments[0]["text"], "  hi ");
    // Fragments holding only blanks come out as an empty caption, while plain caption text is
    // trimmed at both ends.
    EXPECT_EQ(captionFromComposed({TextFragment{" "}}, {}), CaptionContent{});
    EXPECT_EQ(captionFromText("  cap  "), (CaptionContent{{TextFragment{"cap"}}, {}}));
}

TEST_F(ComposerSessionTest, TypingGoesOutAtMostOncePerThreeSecondsWithTheExactEnvelope)
{
    open();
    EXPECT_TRUE(session->sendTyping());
    for (int i = 0; i < 4; ++i) {
        clock.advance(200);
        EXPECT_FALSE(session->sendTyping());
    }
    // Four steps of 200 make 800, and 2,199 more make 2,999 ms since the first signal, one short
    // of the limit. The next step reaches 3,000 and the signal goes out. The refused calls in
    // between must not restart the interval, or that last one would be refused too.
    clock.advance(2199);
    EXPECT_FALSE(session->sendTyping());
    clock.advance(1);
    EXPECT_TRUE(session->sendTyping());
    const auto frames = ws->framesOf("typing.update");
    ASSERT_EQ(frames.size(), 2u);
    const Json j = frames[0].toJson();
    EXPECT_EQ(j["version"], "2");
    EXPECT_EQ(j["chat_id"], kChat.toStdString());
    EXPECT_EQ(j["to"], (Json{{"id", kPeer.toStdString()}, {"type", "direct"}}));
    EXPECT_EQ(j["payload"], (Json{{"is_typing", true}}));
    // Fields without a value are left out of the JSON altogether rather than written as null.
    EXPECT_FALSE(j.contains("sender"));
    EXPECT_FALSE(j.contains("seq"));
}

TEST_F(ComposerSessionTest, StagingKeepsTenAndSendingStagedFilesTakesTheTextAsCaption)
{
    open();
    QList<PickedFile> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(picked(writeFile(QString("f%1.pdf").arg(i), 5)));
    session->stageDropped(twelve);
    EXPECT_EQ(session->staged().size(), 10);
    // One notice covers the whole drop, although two files were over the cap.
    EXPECT_EQ(notices, std::vector<ComposerNotice>{ComposerNotice::attachmentCapNotice});
    // An index outside the tray is ignored.
    session->removeStaged(42);
    EXPECT_EQ(session->staged().size(), 10);
    // Each removal shifts the rest down, so index 0 is always valid; nine removals leave one file,
    // and Original is switched on while that one is still staged.
    for (int i = 0; i < 9; ++i) session->removeStaged(0);
    session->setSendOriginal(true);
    session->removeStaged(0);
    EXPECT_FALSE(session->sendOriginal()) << "the last removal turns Original off";

    fake.route("POST", "/media/upload").reply(FakeResponse::ok({{"url", "/files/f.pdf"}, {"name", "f.pdf"}}));
    // Taking a picked file out of the tray did not delete it from disk, so the same path can be
    // staged and uploaded now.
    session->stageAttachments({twelve[0]});
    EXPECT_EQ(session->sendMessage({.text = " see https://example.org "}), ComposerSendOutcome::sentStaged);
    // The tray is already empty when sendMessage returns, before the upload has finished and the
    // frame has gone out.
    EXPECT_TRUE(session->staged().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 1; }));
    const Json fragments = ws->framesOf("message.send")[0].payload["message"]["body"]["fragments"];
    // Looks through all fragments, so the check does not depend on where the caption stands; the
    // default in value() covers fragments without text.
    bool captioned = false;
    for (const Json& f : fragments)
        if (f.value("text", std::string()) == "see https://example.org") captioned = true;
    EXPECT_TRUE(captioned) << fragments.dump();
    EXPECT_TRUE(slashUses.isEmpty());
}

TEST_F(ComposerSessionTest, TheSizeLimitPassesOneHundredMebibytesAndRefusesOneByteMore)
{
    open();
    fake.route("POST", "/media/upload").reply(FakeResponse::ok({{"url", "/files/x"}, {"name", "x"}}));
    // The limit is 100 × 1024 × 1024 = 104,857,600 bytes, and this file has one more.
    drop({picked(writeFile("big.pdf", 104'857'601))});
    EXPECT_EQ(notices, std::vector<ComposerNotice>{ComposerNotice::fileTooLarge});
    // Exactly the limit passes (a small file standing in for the length, so the upload is quick).
    const QString edge = writeFile("edge.pdf", 10), over = writeFile("over.pdf", 10);
    // The length passed in is what gets judged and sent: a file of 10 bytes goes out with a size
    // of 104,857,600, and the same small length on disk does not save the next one, declared one
    // byte larger.
    testsupport::runTask(session->sendFileFromPath(CaptionContent{}, "edge.pdf", edge, 104'857'600));
    EXPECT_EQ(notices.size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 1; }));
    EXPECT_EQ(ws->framesOf("message.send")[0].payload["message"]["body"]["fragments"][0]["size"], 104'857'600);
    testsupport::runTask(session->sendFileFromPath(CaptionContent{}, "over.pdf", over, 104'857'601));
    EXPECT_EQ(notices.size(), 2u);

    notices.clear();
    // The same length gives a different notice here because the file is handled as an image.
    drop({picked(writeFile("big.png", 104'857'601))});
    EXPECT_EQ(notices, std::vector<ComposerNotice>{ComposerNotice::imageTooLarge});
    notices.clear();
    // At the limit the image is read; zeros do not decode, so it is refused for that instead.
    drop({picked(writeFile("edge.png", 104'857'600))});
    EXPECT_EQ(notices, std::vector<ComposerNotice>{ComposerNotice::imageReadFailed});
}

TEST_F(ComposerSessionTest, ABatchSendsImagesFirstAndALoneSurvivorOnItsOwn)
{
    open();
    int uploads = 0;
    fake.route("POST", "/media/upload").handle([&](const RecordedRequest& r) {
        ++uploads;
        // Echoes the uploaded name in the reply, so every file of the batch gets its own address.
        const std::string name = r.part("file")->filename.toStdString();
        return FakeResponse::ok({{"url", "/files/" + name}, {"name", name}});
    });
    const QString pdf = writeFile("doc.pdf", 20);
    const QString png = writeImage("a.png", "PNG");
    const QString gif = writeImage("b.jpg", "JPEG");
    // The PDF is listed first on purpose: finding it after the images in the frame shows that the
    // session reordered the batch. All three files share one message.
    drop({picked(pdf), picked(png), picked(gif)}, captionFromText("three"));
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 1; }));
    const Json fragments = ws->framesOf("message.send")[0].payload["message"]["body"]["fragments"];
    QStringList kinds;
    for (const Json& f : fragments) kinds << QString::fromStdString(f.value("kind", f.value("type", std::string())));
    // Compares the first file with the last image. If the file were missing, indexOf would give -1
    // and the check would fail as well.
    EXPECT_TRUE(kinds.indexOf("file") > kinds.lastIndexOf("image")) << fragments.dump();
    EXPECT_EQ(uploads, 3);
    // Each image's size, as its PNG or JPEG header gives it.
    int images = 0;
    for (const Json& f : fragments)
        if (f.value("kind", f.value("type", std::string())) == "image") {
            ++images;
            // Width and height differ, so swapping them would be noticed.
            EXPECT_EQ(f.value("width", 0), 4) << f.dump();
            EXPECT_EQ(f.value("height", 0), 3) << f.dump();
        }
    EXPECT_EQ(images, 2) << fragments.dump();

    // Two too large, one survivor: it goes out alone as a file message.
    notices.clear();
    const QString big1 = writeFile("b1.pdf", 104'857'601), big2 = writeFile("b2.pdf", 104'857'601);
    drop({picked(big1), picked(pdf), picked(big2)});
    // Each refused file gets its own notice, unlike the staging cap, which reports once per drop.
    EXPECT_EQ(notices, (std::vector<ComposerNotice>{ComposerNotice::fileTooLarge, ComposerNotice::fileTooLarge}));
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 2; }));
    EXPECT_EQ(ws->framesOf("message.send")[1].payload["message"]["body"]["fragments"].size(), 1u);
}

TEST_F(ComposerSessionTest, PastedImagesAreWrittenAsPasteFilesAndCopiedFilesWinOverThem)
{
    open();
    const QString copied = writeFile("copied.txt", 3);
    const QStringList copiedList{copied};
    // The clipboard offers both a copied file and image bytes; only the file is staged, so one
    // copy does not turn into two attachments.
    EXPECT_TRUE(testsupport::runTask(session->pasteFrom(copiedList, std::make_pair(QByteArray("png"), QString("png")))));
    ASSERT_EQ(session->staged().size(), 1);
    EXPECT_EQ(session->staged()[0].name, "copied.txt");
    // These four bytes are no complete picture and are still accepted, so pasting does not decode
    // what it writes.
    EXPECT_TRUE(testsupport::runTask(session->pasteFrom({}, std::make_pair(QByteArray("\x89PNG"), QString("png")))));
    ASSERT_EQ(session->staged().size(), 2);
    // The name is built from the test clock, which stands still here, so it can be compared
    // exactly.
    EXPECT_EQ(session->staged()[1].name, QString("paste-%1.png").arg(clock.nowMs()));
    EXPECT_FALSE(testsupport::runTask(session->pasteFrom({}, std::nullopt)));
    EXPECT_EQ(session->staged().size(), 2) << "a clipboard with nothing usable changes nothing";
}

// A pasted picture is this process's own file: it lasts while it is staged, while its send
// reads it and while its message is unsent or failed (the resend shows it), and no longer.
TEST_F(ComposerSessionTest, APastedPictureGoesOnceNothingNeedsIt)
{
    open();
    // The handler reads this by reference, so changing it later switches the uploads from failing
    // with 503 to succeeding without setting the route again.
    bool uploadsFail = true;
    fake.route("POST", "/media/upload").handle([&](const RecordedRequest&) {
        return uploadsFail ? FakeResponse::status(503) : FakeResponse::ok({{"url", "/files/p.png"}, {"name", "p.png"}});
    });
    const std::pair<QByteArray, QString> image{testsupport::solidPng(4, 3, Qt::red), "png"};
    // Returns the path of the first staged file, so the tray has to be empty beforehand. If
    // staging failed, value(0) gives a default entry with an empty path instead of reading past
    // the end.
    auto paste = [&] {
        EXPECT_TRUE(testsupport::runTask(session->pasteFrom({}, image)));
        return session->staged().value(0).path;
    };
    // The send has let go: only the claim that keeps what a message shows is left.
    auto onlyShown = [&](const QString& path) { return scope->read(tempWorkClaimsProvider)->paths() == QStringList{path}; };
    // Falls back to a default message while the list is empty, so it can be polled before the
    // message has been added.
    auto last = [&] { return stateOf().items.isEmpty() ? Message() : stateOf().items.back(); };

    const QString unstaged = paste();
    EXPECT_EQ(QFileInfo(unstaged).path(), pastedFilesFolder(QDir::tempPath()));
    ASSERT_TRUE(QFile::exists(unstaged));
    // Here removal does delete the file, because the paste created it and nothing else refers to
    // it.
    session->removeStaged(0);
    EXPECT_FALSE(QFile::exists(unstaged)) << "taken out of the tray";

    const QString failed = paste();
    // An empty draft is enough when something is staged; without a staged file, blank text sends
    // nothing.
    EXPECT_EQ(session->sendMessage({}), ComposerSendOutcome::sentStaged);
    // Waits for both conditions, because the failed status alone does not show that the send has
    // released its own claim on the file.
    ASSERT_TRUE(spinUntil([&] { return last().localStatus == LocalStatus::failed && onlyShown(failed); }));
    const QString failedId = last().clientMsgId.value_or(QString());
    EXPECT_TRUE(notifier()->canResendFailed(failedId));
    EXPECT_TRUE(QFile::exists(failed)) << "the failed message can still be sent again, and a cache clean-up leaves it";
    // Deleting the message drops the last claim, and the file is gone by the time the call
    // returns.
    notifier()->deleteFailedMessage(failedId);
    EXPECT_FALSE(QFile::exists(failed)) << "its failed message deleted";

    uploadsFail = false;
    const QString sent = paste();
    EXPECT_EQ(session->sendMessage({}), ComposerSendOutcome::sentStaged);
    // The frame being out is not enough to let go of the file: it stays until the ack arrives, as
    // the message may still have to be shown or sent again.
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 1 && onlyShown(sent); }));
    EXPECT_TRUE(QFile::exists(sent)) << "not yet acknowledged";
    Envelope ack = frame("message.ack", {{"message_id", "srv-p"}}, kMe);
    // The ack has to carry the trace id of the sent frame to be matched with the waiting message;
    // the id srv-p is new to the client.
    ack.traceId = ws->framesOf("message.send")[0].traceId;
    testsupport::runTask(notifier()->onAck(ack));
    ASSERT_EQ(last().localStatus, LocalStatus::sent);
    EXPECT_FALSE(QFile::exists(sent)) << "sent";
    // After all three pictures neither the holder of pasted files nor the claims may keep an
    // entry, or files would pile up over a long session.
    EXPECT_TRUE(scope->read(pastedFilesProvider)->held().isEmpty());
    EXPECT_TRUE(scope->read(tempWorkClaimsProvider)->paths().isEmpty());
}

TEST_F(ComposerSessionTest, TheLayoutIsStoredPerUserAndReadBackRepaired)
{
    open();
    auto layout = scope->read(composerLayoutProvider.notifier);
    // The key ends with the user's id, so users on the same device do not share a layout.
    EXPECT_EQ(layout->prefsKey(), "chat_composer_layout_v1_" + kMe);
    // The stored value repeats emoji, lacks attach and has an inline count of 0. It is written
    // before ensureLoaded(), which reads it, and after the repair attach stands at the front.
    prefs->setString(layout->prefsKey(), R"({"order":["emoji","sticker","emoji"],"inlineCount":0})");
    layout->ensureLoaded();
    EXPECT_EQ(scope->read(composerLayoutProvider).order.front(), ComposerActionId::attach);
    layout->apply(ComposerLayout::defaults());
    // Applying a layout writes it to the preferences at once, in the same JSON form that loading
    // reads.
    EXPECT_EQ(prefs->getString(layout->prefsKey()).value(), QString::fromStdString(ComposerLayout::defaults().toJson().dump()));
}

} // namespace
} // namespace messagestest
