#pragma once
// Turns one outbound draft into the bubble to show now and a future of the envelope to send
// with the final message: uploads media, appends a resolved link preview and, for text,
// decides whether to encrypt. One orchestrator per send.
//
//   OutboundOrchestrator orchestrator(uploads, resolver, policy);
//   OutboundBuild built = orchestrator.build(draft, onItemProgress, onItemUploaded, onProgress);
//   show(built.optimisticDraft);
//   OutboundResult ready = co_await std::move(built.future);   // envelope + finalDraft

#include "app/core/crypto/envelope/encrypted_envelope_builder.h"
#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/models/envelope.h"
#include "app/core/models/message.h"
#include "app/features/chat/logic/outbound/outbound_draft.h"
#include "platform/async/task.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

class FileUploadNotifier;

struct OutboundResult {
    Envelope envelope;
    Message finalDraft;
};

struct OutboundBuild {
    Message optimisticDraft; // shares client id and message id with the final message
    Task<OutboundResult> future;
};

// A batch upload stopped at failedIndex; `uploaded` has one slot per item, filled for those
// already on the service, so a resend can skip them.
class OutboundAttachmentsUploadException : public std::runtime_error {
public:
    OutboundAttachmentsUploadException(int failedIndex, UploadSlots uploaded, std::exception_ptr cause);

    int failedIndex() const { return failedIndex_; }
    const UploadSlots& uploaded() const { return uploaded_; }
    std::exception_ptr cause() const { return cause_; }
    // "OutboundAttachmentsUploadException(item " + index + ": " + cause + ")"
    QString toString() const;

private:
    int failedIndex_;
    UploadSlots uploaded_;
    std::exception_ptr cause_;
};

// The policy used when the app provides none: never encrypts.
class AlwaysOffPolicy final : public E2EEPolicy {
public:
    AlwaysOffPolicy() : E2EEPolicy(nullptr) {}
    Task<bool> isEnabled() override { co_return false; }
    Task<bool> shouldEncryptFor(QString) override { co_return false; }
    Task<void> setEnabled(bool) override { co_return; }
    bool isEnabledSync() const override { return false; }
};

class OutboundOrchestrator {
public:
    using BuilderResolver = std::function<Task<std::shared_ptr<EncryptedEnvelopeBuilder>>()>;
    using AttachmentProgress = std::function<void(int index, int64_t sent, int64_t total)>;
    using AttachmentUploaded = std::function<void(int index, const MediaFragment& media)>;
    using Progress = std::function<void(int64_t sent, int64_t total)>;

    // A null policy means AlwaysOffPolicy; a null resolver yields no builder.
    OutboundOrchestrator(std::shared_ptr<FileUploadNotifier> uploads, BuilderResolver builderResolver,
                         std::shared_ptr<E2EEPolicy> policy);

    // The batch callbacks serve attachment drafts only, onProgress image, voice and file drafts.
    // Text and composed drafts run to their first wait before this returns; media drafts
    // start uploading on a later turn of the event loop. The future keeps what it needs.
    OutboundBuild build(std::shared_ptr<const OutboundDraft> draft, AttachmentProgress onAttachmentProgress = {},
                        AttachmentUploaded onAttachmentUploaded = {}, Progress onProgress = {}) const;

private:
    std::shared_ptr<FileUploadNotifier> uploads_;
    BuilderResolver builderResolver_;
    std::shared_ptr<E2EEPolicy> policy_;
};

// The plain "message.send" envelope of a message.
Envelope plainOutboundEnvelope(const OutboundDraft& draft, const Message& message, int64_t emittedAt);
