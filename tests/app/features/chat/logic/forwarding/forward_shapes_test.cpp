/*
 * Checks the decisions taken before a forward does any work: which shape a batch takes, which
 * messages need a written record, when the confirmation panel opens and what caption it starts
 * with. All of them are worked out from the fragments of messages built here in memory, without
 * files or network.
 */
#include "app/features/chat/logic/forwarding/forward_shapes.h"

#include "app/core/stickers/sticker_catalog.h"

#include <gtest/gtest.h>

namespace {

Message shapeText(const QString& id, const QString& text)
{
    Message m;
    m.id = id;
    m.fragments = {Fragment(TextFragment{text})};
    return m;
}

// Puts all media into one message, with the caption last. An empty caption adds no fragment at
// all, which differs from a blank text fragment.
Message shapeMedia(const QString& id, const QString& kind, int count = 1, const QString& caption = {})
{
    Message m;
    m.id = id;
    for (int i = 0; i < count; ++i) m.fragments.push_back(Fragment(MediaFragment{.kind = kind, .url = "/f/" + id}));
    if (!caption.isEmpty()) m.fragments.push_back(Fragment(TextFragment{caption}));
    return m;
}

// Makes n messages of one image each, so message count and attachment count are equal.
QList<Message> shapeImages(int n)
{
    QList<Message> out;
    for (int i = 0; i < n; ++i) out << shapeMedia(QString::number(i), QStringLiteral("image"));
    return out;
}

} // namespace

TEST(ForwardShapes, ClassifiesBatchesByWhatTheyCarry)
{
    // A sticker travels as a text fragment holding a token, so it has to be recognised by content.
    // The token comes from the catalog's first pack, which must not be empty.
    const Message sticker = [] {
        Message m;
        m.id = QStringLiteral("s");
        const StickerPack& pack = StickerCatalog::packs().front();
        m.fragments = {Fragment(TextFragment{StickerCatalog::encodeToken(pack.id, pack.stickers.front().id)})};
        return m;
    }();
    struct Case {
        const char* name;
        QList<Message> batch;
        BatchForwardShape shape;
    };
    // Ten attachments still go one by one, while eleven are packed, with or without texts. Voice
    // messages are no attachments, so two of them give a bare record. Captions alone need no
    // record, but a sticker beside an image does.
    const std::vector<Case> cases = {
        {"one message", {shapeText("a", "hi")}, BatchForwardShape::single},
        {"texts only", {shapeText("a", "hi"), shapeText("b", "yo")}, BatchForwardShape::markdown},
        {"ten images and a text", shapeImages(10) << shapeText("t", "note"), BatchForwardShape::markdownWithAttachments},
        {"eleven images", shapeImages(11), BatchForwardShape::zipped},
        {"eleven attachments with texts", shapeImages(11) << shapeText("t", "x"), BatchForwardShape::zipped},
        {"images and a voice message", shapeImages(2) << shapeMedia("v", "audio"), BatchForwardShape::markdownWithAttachments},
        {"captioned images", {shapeMedia("a", "image", 1, "one"), shapeMedia("b", "image", 1, "two")},
         BatchForwardShape::attachmentsOnly},
        {"a sticker and an image", {sticker, shapeMedia("b", "image")}, BatchForwardShape::markdownWithAttachments},
        {"two voice messages", {shapeMedia("a", "audio"), shapeMedia("b", "audio")}, BatchForwardShape::markdown},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyBatchForward(c.batch), c.shape) << c.name;
}

TEST(ForwardShapes, CountsOnlyImagesFilesAndVideos)
{
    const QList<Message> batch = {shapeMedia("a", "image", 4), shapeMedia("b", "audio"), shapeMedia("c", "video", 2),
                                  shapeMedia("d", "file")};
    // 4 images, 2 videos and 1 file make 7; the voice message is not counted. Fragments are
    // counted, not messages.
    EXPECT_EQ(carryableAttachmentCount(batch), 7);
    // A voice message is not carried along as a file, so only the record can mention it.
    EXPECT_TRUE(needsMarkdownRecord(shapeMedia("v", "audio")));
    EXPECT_FALSE(needsMarkdownRecord(shapeMedia("i", "image", 1, "caption")));
    EXPECT_TRUE(needsMarkdownRecord(shapeText("t", "words")));
    EXPECT_FALSE(needsMarkdownRecord(shapeText("t", "   ")));
    EXPECT_TRUE(forwardNeedsPanel(shapeMedia("i", "image", 2)));
    EXPECT_FALSE(forwardNeedsPanel(shapeMedia("v", "audio")));
    EXPECT_FALSE(forwardNeedsPanel(shapeText("t", "x")));
}

TEST(ForwardShapes, SeedCaptionJoinsTrimmedTextsSkippingBlankOnes)
{
    const QList<Message> batch = {shapeMedia("a", "image", 1, "  first "), shapeMedia("b", "image"),
                                  shapeMedia("c", "image", 1, "second")};
    // The image without a caption leaves no empty line between the other two.
    EXPECT_EQ(batchForwardSeedCaption(batch), QStringLiteral("first\nsecond"));
}
