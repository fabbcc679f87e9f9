#pragma once
// What the user sends, as an immutable value of one send attempt: the common identity
// (conversation, peer, the attempt's client id, trace id and time) plus what was typed or
// picked. Drafts travel as shared_ptr<const ...> and may be shared between the notifier's
// state and a running send.
//
//   auto draft = std::make_shared<const OutboundText>(
//       OutboundDraftFields{.chatId = c, .senderId = me, .peerId = peer, .chatType = "direct",
//                           .clientMsgId = newUuidV4(), .traceId = newUuidV4(), .emittedAt = now},
//       OutboundTextFields{.text = "hi"});
//   auto again = draft->reissue(newUuidV4(), later, newUuidV4());

#include "app/core/models/fragment.h"
#include "app/core/models/reply_ref.h"
#include "app/features/chat/logic/outbound/caption_content.h"
#include "app/features/chat/logic/outbound/outbound_attachment_item.h"
#include "app/features/chat/logic/outbound/shared_link_preview.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

enum class OutboundKind { text, composed, image, voice, file, attachments };

struct OutboundDraftFields {
    QString chatId;
    QString senderId; // empty when no user is known
    QString peerId;   // the envelope's "to": the peer in a direct chat, the conversation in a group
    QString chatType; // "direct" or "group"
    QString clientMsgId;
    QString traceId;
    int64_t emittedAt = 0; // ms since the epoch
};

class OutboundDraft : public OutboundDraftFields {
public:
    virtual ~OutboundDraft() = default;
    virtual OutboundKind kind() const = 0;
    // The same draft for a new attempt: only the client id, time and trace id change.
    virtual std::shared_ptr<const OutboundDraft> reissue(QString newClientMsgId, int64_t newEmittedAt,
                                                         QString newTraceId) const = 0;

protected:
    explicit OutboundDraft(OutboundDraftFields fields) : OutboundDraftFields(std::move(fields)) {}
    OutboundDraft(const OutboundDraft&) = default;
};

namespace outbound_detail {
template <typename Self, OutboundKind K> class DraftKind : public OutboundDraft {
public:
    OutboundKind kind() const override { return K; }
    std::shared_ptr<const OutboundDraft> reissue(QString newClientMsgId, int64_t newEmittedAt,
                                                 QString newTraceId) const override
    {
        auto next = std::make_shared<Self>(static_cast<const Self&>(*this));
        next->clientMsgId = std::move(newClientMsgId);
        next->emittedAt = newEmittedAt;
        next->traceId = std::move(newTraceId);
        return next;
    }

protected:
    using OutboundDraft::OutboundDraft;
};
} // namespace outbound_detail

struct OutboundTextFields {
    QString text;
    std::optional<ReplyRef> replyTo;
};

class OutboundText final : public outbound_detail::DraftKind<OutboundText, OutboundKind::text>,
                           public OutboundTextFields {
public:
    OutboundText(OutboundDraftFields common, OutboundTextFields own)
        : DraftKind(std::move(common)), OutboundTextFields(std::move(own))
    {
    }
};

struct OutboundComposedFields {
    std::vector<Fragment> fragments; // text and mention fragments in reading order
    std::vector<MentionFragment> mentions;
    std::optional<ReplyRef> replyTo;
    std::optional<SharedLinkPreview> linkPreview;
};

class OutboundComposed final : public outbound_detail::DraftKind<OutboundComposed, OutboundKind::composed>,
                               public OutboundComposedFields {
public:
    OutboundComposed(OutboundDraftFields common, OutboundComposedFields own)
        : DraftKind(std::move(common)), OutboundComposedFields(std::move(own))
    {
    }
};

struct OutboundImageFields {
    QString localPath;
    QByteArray bytes; // the image to upload
    QString mime;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    int64_t sizeBytes = 0;
    CaptionContent caption;
};

class OutboundImage final : public outbound_detail::DraftKind<OutboundImage, OutboundKind::image>,
                            public OutboundImageFields {
public:
    OutboundImage(OutboundDraftFields common, OutboundImageFields own)
        : DraftKind(std::move(common)), OutboundImageFields(std::move(own))
    {
    }
};

struct OutboundVoiceFields {
    QByteArray bytes; // the recorded audio
    QString mime;
    int64_t durationSeconds = 0;
};

class OutboundVoice final : public outbound_detail::DraftKind<OutboundVoice, OutboundKind::voice>,
                            public OutboundVoiceFields {
public:
    OutboundVoice(OutboundDraftFields common, OutboundVoiceFields own)
        : DraftKind(std::move(common)), OutboundVoiceFields(std::move(own))
    {
    }
};

struct OutboundFileFields {
    QString fileName; // display name
    QString localPath; // the file to upload
    QString mime;
    int64_t sizeBytes = 0;
    CaptionContent caption;
};

class OutboundFile final : public outbound_detail::DraftKind<OutboundFile, OutboundKind::file>,
                           public OutboundFileFields {
public:
    OutboundFile(OutboundDraftFields common, OutboundFileFields own)
        : DraftKind(std::move(common)), OutboundFileFields(std::move(own))
    {
    }
};

// One upload slot per item of a batch: the item's media once it is on the service.
using UploadSlots = std::vector<std::optional<MediaFragment>>;

struct OutboundAttachmentsFields {
    std::vector<std::shared_ptr<const OutboundAttachmentItem>> items; // in display order
    CaptionContent caption;
};

class OutboundAttachments final
    : public outbound_detail::DraftKind<OutboundAttachments, OutboundKind::attachments>,
      public OutboundAttachmentsFields {
public:
    OutboundAttachments(OutboundDraftFields common, OutboundAttachmentsFields own)
        : DraftKind(std::move(common)), OutboundAttachmentsFields(std::move(own))
    {
    }

    // The same batch with item i carrying slot i's media wherever that slot is filled, so a
    // resend uploads only what is still missing.
    std::shared_ptr<const OutboundAttachments> withUploaded(const UploadSlots& uploaded) const;
};
