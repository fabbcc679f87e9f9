#pragma once
// How a batch of messages travels when forwarded: one by one, as a merged Markdown record, as a
// record with its attachments beside it, as the attachments alone, or packed into one archive.
// Pure rules; the selection bar announces the shape before the forward starts.
//
//   BatchForwardShape shape = classifyBatchForward(selected);

#include "app/core/models/message.h"

#include <QList>
#include <QString>

#include <vector>

enum class BatchForwardShape { single, markdown, markdownWithAttachments, attachmentsOnly, zipped };

// Above this many carryable attachments a batch is packed into one archive.
inline constexpr int kForwardAttachmentLimit = 10;

// Media of kind "image", "file" or "video"; voice never travels as an attachment.
bool isCarryableAttachment(const MediaFragment& media);
std::vector<MediaFragment> carryableAttachmentsOf(const Message& message);
int carryableAttachmentCount(const QList<Message>& messages);
// A sticker, a voice message, or a text without carryable attachments.
bool needsMarkdownRecord(const Message& message);
// At least one media fragment, and every one carryable.
bool forwardNeedsPanel(const Message& message);
// The trimmed texts of the messages, blank ones skipped, one per line.
QString batchForwardSeedCaption(const QList<Message>& messages);
BatchForwardShape classifyBatchForward(const QList<Message>& messages);
