/*
 * Checks how a draft becomes a bubble to show at once and an envelope to send. build() returns the
 * optimistic draft immediately together with a future; the future uploads media, waits for a link
 * preview or encrypts as needed, and then yields the final draft and its envelope. The tests
 * compare the two stages: the client identity and message id stay the same, while urls, preview
 * card and encryption mark appear only in the result. Failures come out of the future, so the
 * bubble exists even when the send fails. The batch tests at the end add per-item callbacks and a
 * resend that skips finished uploads.
 */
#include "tests/app/features/chat/logic/outbound/outbound_fixture.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/network/env.h"
#include "platform/async/completer.h"

#include <QFile>

using namespace outboundtest;
using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Builds the expected payload around the message id of the bubble, so a match also proves that the
// id shown locally is the one sent. The message must already have its uplink id.
Json payloadOf(const Message& m, const Json& fragments, const Json& mentions = Json::array(),
               const Json& reply = nullptr)
{
    return Json{{"message_id", json::toStd(*m.uplinkMessageId)},
                {"message_mode", "normal"},
                {"message", {{"body", {{"fragments", fragments}}}, {"context", {{"mentions", mentions}, {"reply", reply}}}}}};
}

// For example {"e2ee_encrypted":true}, compared with the complete metadata so that a second mark
// would be noticed.
Json markOf(const char* mark)
{
    return Json{{mark, true}};
}

QString uploadedUrl(const QString& name)
{
    return Env::resolveFileUrl("/files/" + name);
}

// The names are in the order the service received the uploads, which is what the tests on ordering
// rely on.
QStringList uploadedNames(const testsupport::FakeChatService& fake)
{
    QStringList names;
    for (const RecordedRequest& r : fake.requests("POST", "/media/upload")) names << QString(r.part("file")->filename);
    return names;
}

TEST_F(OutboundTest, TextShowsTheBubbleAndGoesPlainWhenNoPolicyIsGiven)
{
    const ReplyRef reply{"m-0", QString("u-peer"), QString("Pat"), {TextFragment{"q"}}};
    auto draft = std::make_shared<const OutboundText>(common(), OutboundTextFields{.text = "hi", .replyTo = reply});
    // With neither a resolver nor a policy the draft must go out as plain text instead of waiting
    // for a builder.
    OutboundBuild built = OutboundOrchestrator(uploads, nullptr, nullptr).build(draft);

    const Message& shown = built.optimisticDraft;
    // The id stays empty because it is the server's to give. Until then the bubble is known by its
    // client id.
    EXPECT_EQ(shown.id, "");
    EXPECT_EQ(shown.clientMsgId, "client-1");
    ASSERT_TRUE(shown.uplinkMessageId);
    EXPECT_TRUE(shown.uplinkMessageId->startsWith("msg-"));
    // Four characters of prefix and 26 more.
    EXPECT_EQ(shown.uplinkMessageId->size(), 30);
    EXPECT_EQ(shown.chatId, "c-1");
    EXPECT_EQ(shown.senderId, "u-me");
    EXPECT_EQ(shown.fragments, std::vector<Fragment>{text("hi")});
    EXPECT_EQ(shown.replyTo, reply);
    EXPECT_EQ(shown.mode, MessageMode::normal);
    EXPECT_EQ(shown.streaming, StreamingState::defaults());
    EXPECT_EQ(shown.emittedAt, kDraftTime);
    EXPECT_EQ(shown.localStatus, LocalStatus::sending);
    EXPECT_FALSE(shown.metadata);

    ASSERT_TRUE(built.future.isReady()); // nothing to wait for
    const OutboundResult result = finish(built);
    // Nothing was uploaded or marked, so the final draft is the bubble unchanged, still in its
    // sending state.
    EXPECT_EQ(result.finalDraft, shown);
    const Envelope& e = result.envelope;
    EXPECT_EQ(e.version, "2");
    EXPECT_EQ(e.event, "message.send");
    EXPECT_EQ(e.traceId, "trace-1");
    EXPECT_EQ(e.emittedAt, kDraftTime);
    EXPECT_EQ(e.chatId, "c-1");
    EXPECT_EQ(e.to, (ChatRef{"u-peer", "direct"}));
    // These fields have to stay unset on an uplink, and without encryption there are no ciphertext
    // fragments either.
    EXPECT_FALSE(e.sender || e.chatType || e.seq || e.dseq || e.originDeviceId || e.ciphertextFragments);
    EXPECT_EQ(e.payload, payloadOf(shown, Json::array({text("hi").toJson()}), Json::array(), reply.toJson()));
}

TEST_F(OutboundTest, GroupsAndASwitchedOffPolicyNeverEncrypt)
{
    // The peer could receive encrypted messages, so plain text below is due to the chat type or
    // the switch and not to missing keys.
    peer.publish();
    struct Case {
        const char* name;
        bool on;
        QString chatType;
        QString peerId;
    };
    // Each case fails one condition only: the group has the switch on, the direct chat has it off.
    const std::vector<Case> cases{{"group, switch on", true, "group", "c-1"}, {"direct, switch off", false, "direct", "u-peer"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switchPrefs.setBool(E2EEPolicy::kPreferenceKey, c.on);
        auto draft = std::make_shared<const OutboundText>(common(c.chatType, c.peerId), OutboundTextFields{.text = "hi"});
        OutboundBuild built = orchestrator(builder).build(draft);
        const OutboundResult result = finish(built);
        EXPECT_FALSE(result.finalDraft.metadata);
        EXPECT_FALSE(result.envelope.ciphertextFragments);
        EXPECT_EQ(result.envelope.to, (ChatRef{c.peerId, c.chatType}));
    }
    // The decision comes before any key lookup, so no user's bundle was requested in either case.
    EXPECT_TRUE(fake.requests("GET", "/v1/users/*/keys/bundle").empty());
}

TEST_F(OutboundTest, NoBuilderWithin800MsFailsTheSendInsteadOfGoingPlain)
{
    encryptionOn();
    auto draft = std::make_shared<const OutboundText>(common(), OutboundTextFields{.text = "hi"});
    // With the switch on, a missing builder must not lead to a plain send that the user believes
    // is encrypted.
    OutboundBuild built = orchestrator(nullptr).build(draft);

    // 799 ms is still waiting, and one more reaches the 800 ms limit.
    clock.advance(799);
    EXPECT_FALSE(built.future.isReady());
    clock.advance(1);
    EXPECT_THROW(finish(built), EncryptionUnavailable);
    EXPECT_FALSE(built.optimisticDraft.metadata);
}

TEST_F(OutboundTest, DirectTextEncryptsForAPublishedPeerAndDegradesWithoutOne)
{
    encryptionOn();
    auto draft = std::make_shared<const OutboundText>(common(), OutboundTextFields{.text = "secret"});

    // A peer that never published a device: the conversation is not encrypted.
    OutboundBuild unpublished = orchestrator(builder).build(draft);
    const OutboundResult plain = finish(unpublished);
    // The answer that the peer has no device is definite, so the text goes out, but marked as not
    // encrypted. A failed lookup is treated differently, as the next test shows.
    EXPECT_EQ(plain.finalDraft.metadata, markOf("degraded_plaintext"));
    EXPECT_FALSE(plain.envelope.ciphertextFragments);
    EXPECT_EQ(plain.envelope.payload["message_id"], json::toStd(*unpublished.optimisticDraft.uplinkMessageId));

    peer.publish();
    // A fresh builder, as after sign-in: the first one keeps the empty bundle list it fetched.
    auto fresh = std::make_shared<EncryptedEnvelopeBuilder>(me.http(), *me.device.manager, "u-me", "d-me");
    // Same text under a new client id and trace, as a second attempt would have.
    OutboundBuild published = orchestrator(fresh).build(draft->reissue("client-2", kDraftTime, "trace-2"));
    const OutboundResult sealed = finish(published);
    EXPECT_EQ(sealed.finalDraft.metadata, markOf("e2ee_encrypted"));
    // The sender's own copy keeps the readable text; only the envelope is sealed.
    EXPECT_EQ(sealed.finalDraft.fragments, published.optimisticDraft.fragments);
    ASSERT_TRUE(sealed.envelope.ciphertextFragments);
    ASSERT_EQ(sealed.envelope.ciphertextFragments->size(), 1u);
    // One ciphertext, for the single device the peer has published.
    EXPECT_EQ(sealed.envelope.ciphertextFragments->front().deviceId, "d-peer");
    EXPECT_EQ(sealed.envelope.traceId, "trace-2");
    // Searches the whole serialized payload, so a leftover of the clear text in any field would be
    // found.
    EXPECT_EQ(sealed.envelope.payload.dump().find("secret"), std::string::npos);
    // The bubble was made before the keys were looked up, so the mark can only arrive with the
    // final draft.
    EXPECT_FALSE(published.optimisticDraft.metadata);
}

TEST_F(OutboundTest, ABundleFetchThatFailsOrGetsNoAnswerFailsTheSend)
{
    encryptionOn();
    auto draft = std::make_shared<const OutboundText>(common(), OutboundTextFields{.text = "hi"});

    // An error says nothing about the peer's devices. Treated like an empty list it would send
    // plain text to a peer who may well have keys, so the send fails.
    fake.rest("GET", "/users/u-peer/keys/bundle").reply(FakeResponse::status(500));
    OutboundBuild failing = orchestrator(builder).build(draft);
    EXPECT_ANY_THROW(finish(failing));

    // The service holds its answer until the test lets it go, after the client gave up.
    Completer<void> release;
    fake.rest("GET", "/users/u-peer/keys/bundle").handleAsync([release](RecordedRequest) -> Task<FakeResponse> {
        co_await release.future();
        co_return FakeResponse::ok(Json::array());
    });
    // A new builder, so nothing the first one kept from its failed fetch can answer in place of
    // the service.
    auto silentBuilder = std::make_shared<EncryptedEnvelopeBuilder>(me.http(), *me.device.manager, "u-me", "d-me");
    OutboundBuild silent = orchestrator(silentBuilder).build(draft);
    ASSERT_TRUE(spinUntil([&] { return !fake.requests("GET", "/v1/users/u-peer/keys/bundle").empty(); }));
    // The timeout must be registered before the clock moves. A timer set after the advance would
    // count from the later time and never fire here.
    ASSERT_TRUE(spinUntil([&] { return clock.pendingTimers() >= 1; })); // the client's receive timeout
    clock.advance(15'000);
    EXPECT_ANY_THROW(finish(silent));
    // Lets the held handler run to its end, and the events are processed while the fake service
    // still exists.
    release.complete();
    testsupport::processEvents();
}

TEST_F(OutboundTest, ComposedAppendsAResolvedPreviewAndIgnoresAFailedOne)
{
    const LinkPreviewFragment card{.url = "https://e.x", .title = QString("E")};
    const MentionFragment ann{QString("u-2"), QString("Ann")};
    const std::vector<Fragment> typed{text("see "), ann, text(" https://e.x")};

    // Completed inside the loop, and only for the case that expects a card. The other previews are
    // settled from the start.
    Completer<std::optional<LinkPreviewFragment>> resolving;
    struct Case {
        const char* name;
        std::optional<SharedLinkPreview> preview;
        bool withCard;
    };
    const std::vector<Case> cases{
        {"resolved later", SharedLinkPreview::from(resolving.future()), true},
        {"failed", SharedLinkPreview::from([]() -> Task<std::optional<LinkPreviewFragment>> {
             // The co_return after it is never reached, but it makes the lambda a coroutine, so
             // the exception ends up in the task instead of escaping while the table is built.
             throw std::runtime_error("no preview");
             co_return std::nullopt;
         }()),
         false},
        {"empty", SharedLinkPreview::ready(std::nullopt), false},
        {"none given", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto draft = std::make_shared<const OutboundComposed>(
            common(), OutboundComposedFields{.fragments = typed, .mentions = {ann}, .linkPreview = c.preview});
        OutboundBuild built = orchestrator().build(draft);
        // The bubble shows what was typed and doesn't wait for the preview.
        EXPECT_EQ(built.optimisticDraft.fragments, typed);
        EXPECT_EQ(built.optimisticDraft.mentions, std::vector<MentionFragment>{ann});
        if (c.withCard) {
            // Gives the build a chance to run as far as it can. It must still be waiting for the
            // preview, which is completed only afterwards.
            testsupport::processEvents();
            EXPECT_FALSE(built.future.isReady());
            resolving.complete(card);
        }
        const OutboundResult result = finish(built);
        // A card goes after everything typed. A preview that failed, is empty or was never given
        // leaves the message as typed, without failing the send.
        std::vector<Fragment> expected = typed;
        if (c.withCard) expected.emplace_back(card);
        // Starts from the bubble and swaps only the fragments, so a change in any other field
        // would fail the comparison.
        EXPECT_EQ(result.finalDraft, built.optimisticDraft.copyWith({.fragments = expected}));
        Json fragments = Json::array();
        for (const Fragment& f : expected) fragments.push_back(f.toJson());
        EXPECT_EQ(result.envelope.payload, payloadOf(built.optimisticDraft, fragments, Json::array({ann.toJson()})));
        // Waiting for a preview doesn't restamp the envelope; it keeps the draft's time, unlike
        // messages with an upload.
        EXPECT_EQ(result.envelope.emittedAt, kDraftTime);
    }
}

TEST_F(OutboundTest, VoiceIsNamedByItsTimeAndMimeAndUploadsAfterBuildReturns)
{
    // Both spellings for mp4 audio give m4a, and parameters after the type, such as codecs, don't
    // hide webm. Everything else falls back to wav, as audio/ogg shows.
    const std::vector<std::pair<QString, QString>> cases{
        {"audio/mp4", "m4a"}, {"audio/x-m4a", "m4a"}, {"audio/webm;codecs=opus", "webm"}, {"audio/ogg", "wav"}};
    for (const auto& [mime, extension] : cases) {
        SCOPED_TRACE(mime.toStdString());
        // Cleared per case, so the list of uploaded names holds just this case's file.
        fake.clearRequests();
        auto draft = std::make_shared<const OutboundVoice>(
            common(), OutboundVoiceFields{.bytes = "12345", .mime = mime, .durationSeconds = 3});
        std::vector<int64_t> progress;
        // The two empty callbacks are those for batches; a single upload reports through the last
        // one, without an item index.
        OutboundBuild built = orchestrator().build(draft, {}, {}, [&](int64_t sent, int64_t) { progress.push_back(sent); });
        EXPECT_EQ(uploads->state().inFlight, 0); // the upload waits for a later turn

        // For the first case voice_1700000000000.m4a, named after the draft's time and not the
        // current one.
        const QString name = "voice_" + QString::number(kDraftTime) + "." + extension;
        // The size is the length of the bytes, 5. The duration changes its unit: 3 seconds in the
        // draft are 3000 in the fragment.
        EXPECT_EQ(built.optimisticDraft.fragments,
                  std::vector<Fragment>{(MediaFragment{.kind = "audio", .url = "", .name = name, .mime = mime,
                                                       .size = 5, .duration = 3000})});
        const OutboundResult result = finish(built);
        EXPECT_EQ(uploadedNames(fake), QStringList{name});
        EXPECT_FALSE(progress.empty());
        const MediaFragment sent{.kind = "audio", .url = uploadedUrl(name), .name = name, .mime = mime, .size = 5,
                                 .duration = 3000};
        EXPECT_EQ(result.finalDraft, built.optimisticDraft.copyWith({.fragments = std::vector<Fragment>{sent}}));
        // Restamped once the upload is done: the clock stands 5'000 ms after the draft's time, and
        // the envelope takes the clock's value.
        EXPECT_EQ(result.envelope.emittedAt, clock.nowMs());
        EXPECT_EQ(result.envelope.payload, payloadOf(built.optimisticDraft, Json::array({sent.toJson()})));
    }
}

TEST_F(OutboundTest, ImageKeepsItsLocalPathAndSizeAndPutsTheCaptionAfterIt)
{
    const MentionFragment ann{QString("u-2"), QString("Ann")};
    const CaptionContent caption{{text("for "), ann}, {ann}};
    struct Case {
        QString localPath;
        QString name;
    };
    // The last path ends in a slash and has no file name, so the whole path serves as the name,
    // for the bubble and for the upload alike.
    for (const Case& c : std::vector<Case>{{"/pics/cat.png", "cat.png"}, {"cat.png", "cat.png"}, {"/pics/", "/pics/"}}) {
        SCOPED_TRACE(c.localPath.toStdString());
        fake.clearRequests();
        auto draft = std::make_shared<const OutboundImage>(
            common(), OutboundImageFields{.localPath = c.localPath, .bytes = "PNGDATA", .mime = "image/png", .width = 640,
                                          .height = 480, .sizeBytes = 7, .caption = caption});
        OutboundBuild built = orchestrator().build(draft);
        const MediaFragment shown{.kind = "image", .url = "", .localPath = c.localPath, .name = c.name,
                                  .mime = "image/png", .size = 7, .width = 640, .height = 480};
        EXPECT_EQ(built.optimisticDraft.fragments, (std::vector<Fragment>{shown, text("for "), ann}));
        EXPECT_EQ(built.optimisticDraft.mentions, std::vector<MentionFragment>{ann});

        const OutboundResult result = finish(built);
        EXPECT_EQ(uploadedNames(fake), QStringList{c.name});
        // Only the url differs from the bubble. The local path has to survive, as do name, size
        // and dimensions.
        MediaFragment sent = shown;
        sent.url = uploadedUrl(c.name);
        EXPECT_EQ(result.finalDraft.fragments, (std::vector<Fragment>{sent, text("for "), ann}));
        EXPECT_FALSE(result.finalDraft.metadata);
        EXPECT_EQ(result.envelope.payload["message"]["body"]["fragments"][0], sent.toJson());
    }
}

TEST_F(OutboundTest, AFailedUploadFailsTheFutureWithItsOwnError)
{
    // The service answers with success but without a url. A message built from that would show an
    // image nobody can load, so it must count as a failed upload.
    fake.route("POST", "/media/upload").reply(FakeResponse::ok({{"url", ""}}));
    auto image = std::make_shared<const OutboundImage>(
        common(), OutboundImageFields{.localPath = "/p/a.png", .bytes = "x", .mime = "image/png", .sizeBytes = 1});
    OutboundBuild built = orchestrator().build(image);
    // Caught by hand to read the message. The exception of a single upload arrives as it is, not
    // wrapped as it is for a batch.
    try {
        finish(built);
        FAIL() << "the upload failed";
    } catch (const FileUploadException& e) {
        EXPECT_EQ(e.message(), "media upload returned empty url");
    }
}

TEST_F(OutboundTest, FileUploadsFromItsPathUnderItsDisplayName)
{
    // The name on disk differs from the display name, so the test can tell which of the two
    // reaches the service.
    const QString path = dir.file("local-name.bin");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789");
    // Closing flushes the ten bytes to disk, where the upload will read them through the path.
    f.close();
    const CaptionContent caption{{text("notes")}, {}};
    auto draft = std::make_shared<const OutboundFile>(
        common(), OutboundFileFields{.fileName = "Report.pdf", .localPath = path, .mime = "application/pdf",
                                     .sizeBytes = 10, .caption = caption});
    OutboundBuild built = orchestrator().build(draft);
    // Unlike an image, the shown file has no local path, so only its url changes after the upload.
    const MediaFragment shown{.kind = "file", .url = "", .name = "Report.pdf", .mime = "application/pdf", .size = 10};
    EXPECT_EQ(built.optimisticDraft.fragments, (std::vector<Fragment>{shown, text("notes")}));

    const OutboundResult result = finish(built);
    const RecordedRequest upload = fake.lastRequest("POST", "/media/upload");
    EXPECT_EQ(upload.part("file")->filename, "Report.pdf");
    EXPECT_EQ(upload.part("file")->bytes, "0123456789");
    MediaFragment sent = shown;
    sent.url = uploadedUrl("Report.pdf");
    EXPECT_EQ(result.finalDraft.fragments, (std::vector<Fragment>{sent, text("notes")}));
    EXPECT_EQ(result.envelope.emittedAt, clock.nowMs());
}

// Batches of image, file, image with a caption, run with both kinds of callbacks recorded. The
// upload walk goes through the items in order and skips those that already have a fragment.
class OutboundBatchTest : public OutboundTest {
protected:
    struct Calls {
        std::vector<int> progress; // item index per progress report
        std::vector<std::pair<int, MediaFragment>> uploaded;
    };

    // A fragment passed in marks the first image as uploaded; without one all three items still
    // have to go up. The file must exist on disk since it is read by path, while the images carry
    // their bytes.
    std::shared_ptr<const OutboundAttachments> batch(std::optional<MediaFragment> first)
    {
        const QString filePath = dir.file("b.txt");
        QFile f(filePath);
        // Closed when the function returns, so the content is on disk before a build can read it.
        if (f.open(QIODevice::WriteOnly)) f.write("bbb");
        return std::make_shared<const OutboundAttachments>(
            common(), OutboundAttachmentsFields{
                          .items = {std::make_shared<const OutboundImageItem>("/p/a.png", "aa", "image/png", 1, 1, 2, first),
                                    std::make_shared<const OutboundFileItem>("b.txt", filePath, "text/plain", 3),
                                    std::make_shared<const OutboundImageItem>("/p/c.png", "cc", "image/png", 2, 2, 2)},
                          .caption = CaptionContent{{text("three")}, {}}});
    }

    // The callbacks hold a reference to calls, which must therefore live until the build has
    // finished.
    OutboundBuild start(std::shared_ptr<const OutboundAttachments> draft, Calls& calls)
    {
        return orchestrator().build(
            std::move(draft), [&calls](int i, int64_t, int64_t) { calls.progress.push_back(i); },
            [&calls](int i, const MediaFragment& m) { calls.uploaded.emplace_back(i, m); });
    }

    // The images are square, so one side tells them apart: 1 for a.png, 2 for c.png.
    static MediaFragment imageOnService(const QString& path, const QString& name, int64_t side)
    {
        return MediaFragment{.kind = "image", .url = uploadedUrl(name), .localPath = path, .name = name,
                             .mime = "image/png", .size = 2, .width = side, .height = side};
    }
};

TEST_F(OutboundBatchTest, UploadsOnlyTheMissingItemsInOrder)
{
    // Has neither size nor mime, so a fragment rebuilt from the local item would differ from it
    // and be noticed.
    const MediaFragment already{.kind = "image", .url = "https://cdn/a.png", .name = "a.png"};
    Calls calls;
    OutboundBuild built = start(batch(already), calls);
    const MediaFragment fileShown{.kind = "file", .url = "", .name = "b.txt", .mime = "text/plain", .size = 3};
    // An item that is already up is shown with its uploaded fragment instead of its local one.
    EXPECT_EQ(built.optimisticDraft.fragments[0], Fragment(already));
    EXPECT_EQ(built.optimisticDraft.fragments[1], Fragment(fileShown));
    EXPECT_EQ(built.optimisticDraft.fragments[3], Fragment(text("three")));

    const OutboundResult result = finish(built);
    EXPECT_EQ(uploadedNames(fake), (QStringList{"b.txt", "c.png"}));
    const MediaFragment fileSent{.kind = "file", .url = uploadedUrl("b.txt"), .name = "b.txt", .mime = "text/plain", .size = 3};
    const MediaFragment imageSent = imageOnService("/p/c.png", "c.png", 2);
    ASSERT_EQ(calls.uploaded.size(), 2u);
    // The index is the position in the batch, not a count of uploads: the first upload reports 1
    // because item 0 was skipped.
    EXPECT_EQ(calls.uploaded[0], std::make_pair(1, fileSent));
    EXPECT_EQ(calls.uploaded[1], std::make_pair(2, imageSent));
    EXPECT_FALSE(calls.progress.empty());
    // Sorted indices mean that item 2 reported nothing until item 1 was through, so the uploads
    // don't overlap.
    EXPECT_TRUE(std::is_sorted(calls.progress.begin(), calls.progress.end()));
    // The skipped item must not report progress.
    EXPECT_EQ(std::count(calls.progress.begin(), calls.progress.end(), 0), 0);
    EXPECT_EQ(result.finalDraft.fragments, (std::vector<Fragment>{already, fileSent, imageSent, text("three")}));
    EXPECT_EQ(result.envelope.emittedAt, clock.nowMs());
}

TEST_F(OutboundBatchTest, AFailedItemStopsTheWalkAndTheResendSkipsWhatIsUp)
{
    // Accepts the first two items and fails the third, so the walk stops with part of the batch
    // uploaded.
    fake.route("POST", "/media/upload").handle([](const RecordedRequest& r) {
        const QString name = r.part("file")->filename;
        if (name == "c.png") return FakeResponse::status(500);
        return FakeResponse::ok({{"url", "/files/" + name.toStdString()}, {"kind", name.endsWith(".png") ? "image" : "file"},
                                 {"name", name.toStdString()}, {"mime", r.part("file")->contentType.toStdString()},
                                 {"size", r.part("file")->bytes.size()}});
    });
    Calls calls;
    auto draft = batch(std::nullopt);
    OutboundBuild built = start(draft, calls);
    UploadSlots filled;
    try {
        finish(built);
        FAIL() << "item 2 failed";
    } catch (const OutboundAttachmentsUploadException& e) {
        // The exception names the item that failed and also carries what was uploaded before it,
        // which is all the caller needs for a resend.
        EXPECT_EQ(e.failedIndex(), 2);
        filled = e.uploaded();
        EXPECT_TRUE(e.cause());
        EXPECT_TRUE(e.toString().startsWith("OutboundAttachmentsUploadException(item 2: ")) << e.toString().toStdString();
        EXPECT_TRUE(e.toString().endsWith(")"));
    }
    // One slot per item, not per upload, so the list fits withUploaded directly; the failed item's
    // slot is empty.
    ASSERT_EQ(filled.size(), 3u);
    EXPECT_EQ(filled[0], imageOnService("/p/a.png", "a.png", 1));
    ASSERT_TRUE(filled[1]);
    EXPECT_EQ(filled[1]->url, uploadedUrl("b.txt"));
    EXPECT_FALSE(filled[2]);
    EXPECT_EQ(calls.uploaded.size(), 2u);

    auto narrowed = draft->withUploaded(filled);
    EXPECT_EQ(narrowed->items[0]->uploaded, filled[0]);
    EXPECT_EQ(narrowed->items[1]->uploaded, filled[1]);
    EXPECT_FALSE(narrowed->items[2]->uploaded);

    // Forgets the first attempt's uploads, so the count further down is for the resend only.
    fake.clearRequests();
    // From now on c.png is accepted too. The answer has only a url and a kind.
    fake.route("POST", "/media/upload").handle([](const RecordedRequest& r) {
        return FakeResponse::ok({{"url", "/files/" + r.part("file")->filename.toStdString()}, {"kind", "image"}});
    });
    Calls again;
    // The filled slots have to survive the new identity as well. The cast holds because reissue
    // keeps the kind of the draft.
    auto resent = std::static_pointer_cast<const OutboundAttachments>(narrowed->reissue("client-2", kDraftTime, "trace-2"));
    OutboundBuild retry = start(resent, again);
    EXPECT_EQ(retry.optimisticDraft.fragments[0], Fragment(*filled[0]));
    const OutboundResult result = finish(retry);
    // a.png and b.txt are not sent again.
    EXPECT_EQ(uploadedNames(fake), QStringList{"c.png"});
    ASSERT_EQ(again.uploaded.size(), 1u);
    // Still its position in the batch, although it is the only upload of this attempt.
    EXPECT_EQ(again.uploaded[0].first, 2);
    // Three media fragments, two from the first attempt and one from the second, plus the caption.
    EXPECT_EQ(result.finalDraft.fragments.size(), 4u);
}

TEST_F(OutboundBatchTest, AFullyUploadedBatchSendsWithoutUploadsOrCallbacks)
{
    auto draft = batch(std::nullopt);
    // All three slots are filled, which leaves the walk nothing to do. The short urls u0 to u2
    // don't have to exist since nothing is fetched.
    auto done = draft->withUploaded({MediaFragment{.kind = "image", .url = "u0"}, MediaFragment{.kind = "file", .url = "u1"},
                                     MediaFragment{.kind = "image", .url = "u2"}});
    Calls calls;
    OutboundBuild built = start(done, calls);
    const OutboundResult result = finish(built);
    EXPECT_TRUE(fake.requests("POST", "/media/upload").empty());
    EXPECT_TRUE(calls.progress.empty());
    EXPECT_TRUE(calls.uploaded.empty());
    // With every url known beforehand, bubble and result hold the same fragments.
    EXPECT_EQ(result.finalDraft.fragments, built.optimisticDraft.fragments);
    EXPECT_EQ(result.envelope.payload["message"]["body"]["fragments"].size(), 4u);
}

TEST(AlwaysOffPolicyTest, NeverEncrypts)
{
    // Stands in where a policy object is required but encryption is not wanted. Even a direct
    // chat, the type that other policies may encrypt, gets false, and the synchronous answer
    // agrees with the asynchronous one.
    AlwaysOffPolicy policy;
    EXPECT_FALSE(runTask(policy.isEnabled()));
    EXPECT_FALSE(runTask(policy.shouldEncryptFor("direct")));
    EXPECT_FALSE(policy.isEnabledSync());
}

} // namespace
