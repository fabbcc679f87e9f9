#pragma once
// Small per-conversation state shared by the chat room and the composer, kept outside their
// widgets so that it survives a rebuild: reply target, prepared composer text, the draft text
// and staged attachments, the folder being zipped, and the selection mode.
//
//   scope.read(chatComposerTextDraftProvider(chatId).notifier)->setState(text);
//   std::optional<ReplyRef> quoted = scope.read(chatReplyDraftProvider(chatId));

#include "app/core/models/reply_ref.h"
#include "app/core/zip/zip_cancel_token.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct PickedFile {
    QString path;
    QString name;
    int64_t size = 0;
    bool operator==(const PickedFile&) const = default;
};

// The folder of a dropped batch being zipped for the composer.
struct ComposerZipProgress {
    QString folderName;
    int64_t done = 0;
    int64_t total = -1; // -1 until the worker reports it
    int position = 1;   // 1-based place in the batch
    int batchSize = 1;
    std::shared_ptr<ZipCancelToken> cancelToken;

    ComposerZipProgress copyWith(int64_t newDone, int64_t newTotal) const;
    // done / total within 0..1; none while the total is unknown or 0.
    std::optional<double> fraction() const;
    bool operator==(const ComposerZipProgress&) const = default;
};

// The zipper's updates: a report only lands while the value still carries its folder's token.
void applyZipProgress(StateController<std::optional<ComposerZipProgress>>& progress,
                      const std::shared_ptr<ZipCancelToken>& token, int64_t done, int64_t total);

extern const StateProviderFamily<std::optional<ReplyRef>, QString> chatReplyDraftProvider;
extern const StateProviderFamily<std::optional<QString>, QString> chatComposerDraftProvider;
extern const StateProviderFamily<QString, QString> chatComposerTextDraftProvider;
extern const StateProviderFamily<QList<PickedFile>, QString> chatComposerAttachmentDraftProvider;
extern const StateProviderFamily<std::optional<ComposerZipProgress>, QString> chatComposerZipProgressProvider;
extern const StateProviderFamily<bool, QString> chatTextSelectionActiveProvider;
