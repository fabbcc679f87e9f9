/*
 * Holds the per-conversation state families, each keyed by a QString, and the arithmetic behind
 * the zip progress value. A zipper's report enters through applyZipProgress, which swaps in a copy
 * with new counts, and fraction derives a ratio from them. Three families ask for autoDispose; the
 * text draft, attachments and zip progress pass no lifetime.
 */
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"

#include <algorithm>

ComposerZipProgress ComposerZipProgress::copyWith(int64_t newDone, int64_t newTotal) const
{
    // Copying everything first keeps the cancel token, without which the next report would fail
    // the check in applyZipProgress.
    ComposerZipProgress next = *this;
    next.done = newDone;
    next.total = newTotal;
    return next;
}

std::optional<double> ComposerZipProgress::fraction() const
{
    if (total <= 0) return std::nullopt;
    // Done 25 of 100 gives 0.25; done 120 of 100 is held at 1.0.
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

void applyZipProgress(StateController<std::optional<ComposerZipProgress>>& progress,
                      const std::shared_ptr<ZipCancelToken>& token, int64_t done, int64_t total)
{
    const std::optional<ComposerZipProgress>& current = progress.state();
    // Tokens compare by pointer, so a report for an earlier folder is dropped.
    if (!current || current->cancelToken != token) return;
    progress.setState(current->copyWith(done, total));
}

const StateProviderFamily<std::optional<ReplyRef>, QString> chatReplyDraftProvider{
    "chatReplyDraft", [](const QString&) { return std::optional<ReplyRef>(); }, Lifetime::autoDispose};
const StateProviderFamily<std::optional<QString>, QString> chatComposerDraftProvider{
    "chatComposerDraft", [](const QString&) { return std::optional<QString>(); }, Lifetime::autoDispose};
const StateProviderFamily<QString, QString> chatComposerTextDraftProvider{
    "chatComposerTextDraft", [](const QString&) { return QString(); }};
const StateProviderFamily<QList<PickedFile>, QString> chatComposerAttachmentDraftProvider{
    "chatComposerAttachmentDraft", [](const QString&) { return QList<PickedFile>(); }};
const StateProviderFamily<std::optional<ComposerZipProgress>, QString> chatComposerZipProgressProvider{
    "chatComposerZipProgress", [](const QString&) { return std::optional<ComposerZipProgress>(); }};
const StateProviderFamily<bool, QString> chatTextSelectionActiveProvider{
    "chatTextSelectionActive", [](const QString&) { return false; }, Lifetime::autoDispose};
