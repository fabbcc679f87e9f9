/*
 * Connects a composer with its writing aids by filling the composer's and its session's callback
 * slots. Each text change goes to the pickers and then to the link-preview draft, whose provider
 * reports back through showPreview. At sending, the mentions and the preview are gathered into one
 * draft. The composer owns the binding, which is why the callbacks can hold plain references to
 * both.
 */
#include "app/features/chat/presentation/writing_aids/writing_aids_binding.h"

#include "app/features/chat/logic/writing_aids/link_preview.h"
#include "app/features/chat/logic/writing_aids/slash_commands.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/writing_aids/link_preview_card.h"
#include "app/features/chat/presentation/writing_aids/mention_overlay_controller.h"
#include "app/features/chat/presentation/writing_aids/quick_phrase_popover.h"
#include "platform/async/fire_and_forget.h"
#include "platform/time/clock.h"


WritingAidsBinding::WritingAidsBinding(ProviderContainer& scope, DesktopComposer& composer, const ChatRoomArgs& args)
    : QObject(&composer), scope_(scope), composer_(composer), args_(args)
{
    setObjectName(QStringLiteral("writing-aids"));
    ComposerTextField* field = composer.bar()->field();
    pickers_ = new MentionOverlayController(scope, field, &composer, args.sessionId, {.mention = args.isGroup, .slash = true}, this);
    scope_.read(quickCommandsProvider.notifier)->seedIfNeeded(defaultQuickCommandSeeds());
    auto linkDraft = scope_.read(linkPreviewDraftProvider(args.sessionId).notifier);
    subs_.push_back(scope_.listen(linkPreviewDraftProvider(args.sessionId),
                                  [this](const std::optional<LinkPreviewFragment>& p) { showPreview(p); }));

    composer.pickerKey = [this](const QKeyEvent& e) { return pickers_->handlePickerNavKey(e); };
    composer.onTrigger = [this](const QString& text, int) {
        pickers_->maybeUpdateTrigger();
        scope_.read(linkPreviewDraftProvider(args_.sessionId).notifier)->onTextChanged(text);
    };
    composer.draftFor = [this](const QString& text) {
        ComposerDraft draft{.text = text};
        MentionTextEditingController& ctrl = pickers_->text();
        // The runs describe positions in the controller's text, so they are used only if exactly
        // that text is being sent. Otherwise the draft goes without mention data.
        if (ctrl.text() == text && !ctrl.runs().empty()) {
            draft.fragments = ctrl.toFragments();
            draft.mentions = ctrl.toMentionFragments();
        }
        auto notifier = scope_.read(linkPreviewDraftProvider(args_.sessionId).notifier);
        draft.linkPreview = SharedLinkPreview::from(notifier->resolveForSend(text));
        return draft;
    };
    composer.onSent = [this] { pickers_->closePicker(); };
    composer.session()->onSlashUse = [this](const QString& text) {
        if (const auto command = leadingSlashCommand(text))
            scope_.read(slashRecentsProvider.notifier)->record(*command, Clock::current().nowMs());
    };
    composer.onQuickPhrases = [this](QPoint at) {
        QuickCommandPopoverArgs popover;
        // Groups are keyed by session and direct chats by peer, and only a direct chat can count
        // as one with an agent.
        popover.conversationKey = args_.isGroup ? args_.sessionId : args_.peerId;
        popover.anchor = at;
        popover.peerIsAgent = !args_.isGroup && args_.isAgent;
        // The popover runs on its own after this call returns, so its callbacks must check that
        // the composer still exists.
        QPointer<DesktopComposer> composer(&composer_);
        popover.fill = [composer](const QString& text) {
            if (!composer) return;
            composer->bar()->field()->insertAtCaret(text);
            composer->bar()->field()->setFocus();
        };
        popover.send = [composer](const QString& text) {
            if (composer) composer->session()->sendCommandText(text);
        };
        fireAndForget("quickPhrase.popover", showQuickCommandPopover(&composer_, scope_, std::move(popover)));
    };
    // Text already in the field has caused no change signal, so it is reported once by hand. This
    // comes last so that the preview listener is already in place.
    linkDraft->onTextChanged(field->toPlainText());
}

// Finds the binding by type and by the object name set in the constructor, so the two names must
// match. Gives null for a null composer or one without writing aids.
WritingAidsBinding* WritingAidsBinding::of(const DesktopComposer* composer)
{
    return composer ? composer->findChild<WritingAidsBinding*>(QStringLiteral("writing-aids"), Qt::FindDirectChildrenOnly) : nullptr;
}

LinkPreviewCard* WritingAidsBinding::previewCard() const
{
    return qobject_cast<LinkPreviewCard*>(previewCard_.data());
}

void WritingAidsBinding::showPreview(const std::optional<LinkPreviewFragment>& preview)
{
    // The old card is deleted later because its dismiss button can lead here while the card's own
    // handler is still running.
    if (previewCard_) previewCard_->deleteLater();
    previewCard_ = nullptr;
    if (!preview) {
        composer_.setLinkPreviewCard(nullptr);
        return;
    }
    const QString chatId = args_.sessionId;
    previewCard_ = new LinkPreviewCard(*preview, [this, chatId] {
        scope_.read(linkPreviewDraftProvider(chatId).notifier)->dismiss();
    }, &composer_);
    composer_.setLinkPreviewCard(previewCard_);
}

// The composer becomes the parent and deletes the binding. Call this once per composer, as a
// second binding would take over the callback slots.
void attachWritingAids(DesktopComposer& composer, ProviderContainer& scope, const ChatRoomArgs& args)
{
    new WritingAidsBinding(scope, composer, args);
}
