/*
 * Checks the immutable drafts that describe a message before it is sent. Changing a draft means
 * getting a new one: reissue gives the same content a new identity for another attempt, and
 * withUploaded records which attachments of a batch are already on the service. In both cases the
 * original must stay as it was, since other holders may share it. The remaining tests cover the
 * media fragment an item shows before its upload and the file name taken from a local path.
 */
#include "app/features/chat/logic/outbound/outbound_draft.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace {

// All drafts start from the same identity, so a field that reissue fails to replace, or replaces
// by mistake, shows up as a difference from these values.
OutboundDraftFields common()
{
    return {.chatId = "c-1", .senderId = "u-me", .peerId = "u-peer", .chatType = "direct",
            .clientMsgId = "client-1", .traceId = "trace-1", .emittedAt = 1000};
}

MediaFragment uploadedMedia(const QString& url)
{
    return MediaFragment{.kind = "image", .url = url};
}

TEST(OutboundDraftTest, ReissueReplacesOnlyTheAttemptsIdentity)
{
    // The mention occurs twice: in place within the caption's fragments, and again in the separate
    // list of mentions.
    const CaptionContent caption{{TextFragment{"look"}, MentionFragment{"u-2", "Ann"}}, {MentionFragment{"u-2", "Ann"}}};
    auto item = std::make_shared<const OutboundFileItem>("a.pdf", "/tmp/a.pdf", "application/pdf", 10);
    const SharedLinkPreview preview = SharedLinkPreview::ready(LinkPreviewFragment{.url = "https://x"});
    // One draft of each kind. The checks after the loop pick drafts by index (0 text, 1 composed,
    // 2 image, 5 attachments), so the order matters.
    const std::vector<std::shared_ptr<const OutboundDraft>> drafts{
        std::make_shared<const OutboundText>(common(), OutboundTextFields{.text = "hi", .replyTo = ReplyRef{"m-0"}}),
        std::make_shared<const OutboundComposed>(common(), OutboundComposedFields{.fragments = {TextFragment{"a"}},
                                                                                  .linkPreview = preview}),
        std::make_shared<const OutboundImage>(common(), OutboundImageFields{.localPath = "/p/i.png", .bytes = "png",
                                                                            .width = 3, .sizeBytes = 3,
                                                                            .caption = caption}),
        std::make_shared<const OutboundVoice>(common(), OutboundVoiceFields{.bytes = "ogg", .mime = "audio/ogg",
                                                                            .durationSeconds = 4}),
        std::make_shared<const OutboundFile>(common(), OutboundFileFields{.fileName = "f", .localPath = "/p/f",
                                                                          .sizeBytes = 9, .caption = caption}),
        std::make_shared<const OutboundAttachments>(common(), OutboundAttachmentsFields{.items = {item},
                                                                                        .caption = caption}),
    };
    for (const auto& draft : drafts) {
        // Names the kind by its number when a check in the loop fails.
        SCOPED_TRACE(static_cast<int>(draft->kind()));
        // Only the client id, the time and the trace are given anew. Chat, sender, peer and chat
        // type have to come from the old draft.
        auto again = draft->reissue("client-2", 2000, "trace-2");
        EXPECT_EQ(again->kind(), draft->kind());
        EXPECT_EQ(again->clientMsgId, "client-2");
        EXPECT_EQ(again->traceId, "trace-2");
        EXPECT_EQ(again->emittedAt, 2000);
        EXPECT_EQ(again->chatId, draft->chatId);
        EXPECT_EQ(again->senderId, draft->senderId);
        EXPECT_EQ(again->peerId, draft->peerId);
        EXPECT_EQ(again->chatType, draft->chatType);
        EXPECT_EQ(draft->clientMsgId, "client-1"); // the original is untouched
    }

    // The static cast relies on reissue returning the same kind of draft, which the loop above has
    // compared. From here on it is the content of each kind that must have survived.
    auto text = std::static_pointer_cast<const OutboundText>(drafts[0]->reissue("c", 0, "t"));
    EXPECT_EQ(text->text, "hi");
    EXPECT_EQ(text->replyTo, ReplyRef{"m-0"});
    auto composed = std::static_pointer_cast<const OutboundComposed>(drafts[1]->reissue("c", 0, "t"));
    ASSERT_TRUE(composed->linkPreview);
    // The preview is an asynchronous value even when it is ready at once, so it has to be awaited
    // before it can be compared.
    EXPECT_EQ(testsupport::runTask(composed->linkPreview->value()), LinkPreviewFragment{.url = "https://x"});
    auto image = std::static_pointer_cast<const OutboundImage>(drafts[2]->reissue("c", 0, "t"));
    EXPECT_EQ(image->bytes, "png");
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->caption, caption);
    auto batch = std::static_pointer_cast<const OutboundAttachments>(drafts[5]->reissue("c", 0, "t"));
    ASSERT_EQ(batch->items.size(), 1u);
    // Compares pointers: the new draft shares the item instead of copying it, which works because
    // items are const.
    EXPECT_EQ(batch->items[0], item);
    EXPECT_EQ(batch->caption, caption);
}

TEST(OutboundDraftTest, WithUploadedFillsOnlyTheGivenSlots)
{
    // The third item already has an upload of its own, so the test can tell a slot left alone from
    // a slot that was cleared.
    const std::vector<std::shared_ptr<const OutboundAttachmentItem>> items{
        std::make_shared<const OutboundImageItem>("/p/0.png", "0", "image/png", 1, 2, 1),
        std::make_shared<const OutboundFileItem>("1.txt", "/p/1.txt", "text/plain", 1),
        std::make_shared<const OutboundImageItem>("/p/2.png", "2", "image/png", std::nullopt, std::nullopt, 1,
                                                  uploadedMedia("u-2-old")),
    };
    const CaptionContent caption{{TextFragment{"cap"}}, {}};
    const OutboundAttachments batch(common(), {.items = items, .caption = caption});

    // Shorter than the batch: the rest stays as it was.
    auto narrowed = batch.withUploaded({uploadedMedia("u-0"), std::nullopt});
    ASSERT_EQ(narrowed->items.size(), 3u);
    EXPECT_EQ(narrowed->items[0]->uploaded, uploadedMedia("u-0"));
    EXPECT_EQ(narrowed->items[0]->kind(), OutboundAttachmentKind::image);
    // The fragment for display comes from the item's local data, so recording an upload doesn't
    // alter it.
    EXPECT_EQ(narrowed->items[0]->optimisticFragment(), items[0]->optimisticFragment());
    // The same object, not merely an equal one: only the item that got an upload is rebuilt.
    EXPECT_EQ(narrowed->items[1], items[1]);
    EXPECT_EQ(narrowed->items[2], items[2]);
    EXPECT_EQ(narrowed->caption, caption);
    EXPECT_EQ(narrowed->clientMsgId, batch.clientMsgId);
    EXPECT_FALSE(items[0]->uploaded); // the original batch is untouched
}

TEST(OutboundDraftTest, ItemsShowTheirMediaBeforeUpload)
{
    // The image has no name of its own, so it is taken from the path, a.png. The url stays empty
    // until the upload supplies one.
    EXPECT_EQ(OutboundImageItem("/p/a.png", "abc", "image/png", 4, 5, 3).optimisticFragment(),
              (MediaFragment{.kind = "image", .url = "", .localPath = "/p/a.png", .name = "a.png",
                             .mime = "image/png", .size = 3, .width = 4, .height = 5}));
    // A file shows its display name, not the x.pdf of its path, and its fragment carries no local
    // path.
    EXPECT_EQ(OutboundFileItem("Report.pdf", "/p/x.pdf", "application/pdf", 7).optimisticFragment(),
              (MediaFragment{.kind = "file", .url = "", .name = "Report.pdf", .mime = "application/pdf", .size = 7}));
}

TEST(OutboundDraftTest, FileNameOfALocalPath)
{
    // Only the forward slash separates: a/b\c.png gives b\c.png, and a path with backslashes alone
    // comes back whole. With nothing after the last slash the whole path is returned, so the name
    // is empty only for an empty path.
    const std::vector<std::pair<QString, QString>> cases{
        {"/home/u/pic.png", "pic.png"}, {"pic.png", "pic.png"}, {"/home/u/", "/home/u/"},
        {"C:\\u\\pic.png", "C:\\u\\pic.png"}, {"a/b\\c.png", "b\\c.png"}, {"", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(fileNameOfLocalPath(path), name) << path.toStdString();
}

} // namespace
