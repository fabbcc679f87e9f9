/*
 * Sorts selected messages into a way of travelling, judged from their fragments.
 * carryableAttachmentsOf feeds both the attachment total and the test for a written record, and
 * classifyBatchForward combines the two into one shape. The functions keep no state of their own.
 */
#include "app/features/chat/logic/forwarding/forward_shapes.h"

#include "app/core/stickers/sticker_catalog.h"
#include "app/features/chat/logic/transcript/bubble_content.h"

#include <QStringList>

bool isCarryableAttachment(const MediaFragment& media)
{
    return media.kind == u"image" || media.kind == u"file" || media.kind == u"video";
}

std::vector<MediaFragment> carryableAttachmentsOf(const Message& message)
{
    std::vector<MediaFragment> out;
    for (const Fragment& f : message.fragments)
        if (const auto* m = f.as<MediaFragment>(); m && isCarryableAttachment(*m)) out.push_back(*m);
    return out;
}

int carryableAttachmentCount(const QList<Message>& messages)
{
    int n = 0;
    for (const Message& m : messages) n += static_cast<int>(carryableAttachmentsOf(m).size());
    return n;
}

// Text counts only when no carryable attachment is present: a captioned image gives false, the
// same caption alone gives true.
bool needsMarkdownRecord(const Message& message)
{
    if (StickerCatalog::matchFragments(message.fragments)) return true;
    for (const Fragment& f : message.fragments)
        if (const auto* m = f.as<MediaFragment>(); m && m->kind == u"audio") return true;
    return carryableAttachmentsOf(message).empty() && !textOf(message).trimmed().isEmpty();
}

bool forwardNeedsPanel(const Message& message)
{
    bool any = false;
    for (const Fragment& f : message.fragments) {
        if (const auto* m = f.as<MediaFragment>()) {
            // One voice fragment beside an image is enough to answer false.
            if (!isCarryableAttachment(*m)) return false;
            any = true;
        }
    }
    return any;
}

QString batchForwardSeedCaption(const QList<Message>& messages)
{
    QStringList parts;
    for (const Message& m : messages) {
        const QString t = textOf(m).trimmed();
        if (!t.isEmpty()) parts << t;
    }
    return parts.join(QLatin1Char('\n'));
}

BatchForwardShape classifyBatchForward(const QList<Message>& messages)
{
    // An empty list also ends here.
    if (messages.size() < 2) return BatchForwardShape::single;
    int total = 0;
    bool hasAttachments = false;
    bool needsRecord = false;
    for (const Message& m : messages) {
        const int n = static_cast<int>(carryableAttachmentsOf(m).size());
        total += n;
        hasAttachments = hasAttachments || n > 0;
        needsRecord = needsRecord || needsMarkdownRecord(m);
    }
    // Tested before the record, so the count wins: 10 attachments go on to the tests below, 11 are
    // zipped even beside a voice message.
    if (total > kForwardAttachmentLimit) return BatchForwardShape::zipped;
    if (needsRecord && hasAttachments) return BatchForwardShape::markdownWithAttachments;
    if (hasAttachments && !needsRecord) return BatchForwardShape::attachmentsOnly;
    // Reached only without attachments, which includes a batch of blank messages.
    return BatchForwardShape::markdown;
}
