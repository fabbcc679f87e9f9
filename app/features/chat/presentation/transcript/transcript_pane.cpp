/*
 * Runs one conversation's transcript: chat state becomes rows for the view, and the view's signals
 * become drafts, reactions, copies, downloads, recalls and menus. A change in messages, account,
 * wallpaper or names ends in rebuildRows(), which builds a fresh TranscriptRows and hands it over
 * whole. The fill functions carry their provider subscriptions from one rebuild to the next, so
 * the listeners they add go through scheduleRebuild() instead of re-entering a fill. Menus come
 * from menuEntryIdsFor(), with the actions bound afterwards. Longer work runs in coroutines that
 * hold the pane by QPointer, since it may close first.
 */
#include "app/features/chat/presentation/transcript/transcript_pane.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/network/env.h"
#include "app/core/platform_channels/platform_service_clipboard.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/preferences/chat_color_scheme.h"
#include "app/core/providers/preferences/reaction_frequency_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/text/message_preview.h"
#include "app/core/text/zandel_link.h"
#include "app/core/services/zandel/zandel_identity_fetch.h"
#include "app/core/widgets/desktop/emoji_picker.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/features/chat/logic/attachments/media_providers.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/core/files/finder_service.h"
#include "app/core/files/program_folders.h"
#include "app/features/chat/presentation/media/message_share.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/messages/recall_notice.h"
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "app/features/chat/logic/transcript/transcript_position.h"
#include "app/features/chat/logic/wallpaper/chat_wallpaper_notifier.h"
#include "app/features/chat/logic/writing_aids/link_preview.h"
#include "app/features/chat/presentation/media/transcript_media_binding.h"
#include "app/features/chat/presentation/writing_aids/annex_thumbnails.h"
#include "app/features/contacts/logic/qr_image_scan.h"
#include "app/features/chat/presentation/transcript/transcript_ask_cards.h"
#include "app/features/chat/presentation/transcript/transcript_avatars.h"
#include "app/features/contacts/logic/friend_display_providers.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QFile>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A stored path may name any file of the user's (a record from elsewhere wrote it): only a copy
// in the program's own folders is read; else the service's file is.
std::optional<QString> ownLocalCopy(ProviderContainer& scope, const MediaFragment& media)
{
    // A missing path and a refused one both come out as nullopt; scanQr(), copyImage() and
    // copyFile() pass the media's address along as well for that case.
    return media.localPath ? canonicalFileInsideFolders(*media.localPath, programFolders(scope)) : std::nullopt;
}

// Maps the outcome of a recall to the text shown to the user. An empty string means say nothing:
// that covers success and a recall already on its way, and recall() checks for it before showing a
// snack.
QString transcriptPaneRecallSnack(RecallOutcome outcome)
{
    const AppLocalizations& l10n = appL10n();
    // There is no default branch, so a compiler with switch warnings on points here when an
    // outcome is added; the return below the switch only serves values outside the enum.
    switch (outcome) {
    case RecallOutcome::ok:
    case RecallOutcome::alreadyInFlight: return QString();
    case RecallOutcome::windowExpired: return l10n.chatRecallErrorExpired();
    case RecallOutcome::notAllowed: return l10n.chatRecallErrorNotAllowed();
    case RecallOutcome::rateLimited: return l10n.chatRecallErrorRateLimited();
    case RecallOutcome::offline:
    case RecallOutcome::noAnswer: return l10n.chatRecallErrorNoAnswer();
    }
    return QString();
}

// Media number index of the message, else its first media.
std::optional<MediaFragment> transcriptPaneMenuMedia(const Message& message, int index)
{
    // menuEntryIdsFor() and showMessageMenu() both choose the attachment through this function, so
    // the entries offered and the actions behind them concern the same one. A message without
    // media gives nullopt.
    if (std::optional<MediaFragment> media = transcriptMediaAt(message, index)) return media;
    return firstMedia(message);
}

constexpr Logger kTranscriptPaneLog{"transcript.pane"};

} // namespace

bool isTranscriptHostlessWebLink(const QString& target)
{
    const QUrl url(target.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && url.host().isEmpty();
}

// Wires the view to the providers once, for the life of the pane. Fields that rebuildRows() reads,
// such as the bubble fills and the tint flag, are filled first, then the listeners are added, and
// the first rebuild comes last.
TranscriptPane::TranscriptPane(ProviderContainer& scope, QString chatId, bool isGroup, std::optional<QString> peerId, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId)), isGroup_(isGroup), peerId_(std::move(peerId))
{
    setObjectName(QStringLiteral("transcript-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new TranscriptView(this);
    layout->addWidget(view_);
    bindTranscriptMedia(scope_, view_, chatId_);
    bindTranscriptAskCards(scope_, view_, chatId_);

    connect(view_, &TranscriptView::messageMenuRequested, this, &TranscriptPane::showMessageMenu);
    connect(view_, &TranscriptView::failedMessageTapped, this, &TranscriptPane::showFailedActions);
    // Failure reasons are kept by client message id, so a message without one has no reason to
    // look up.
    view_->failedReasonOf = [this](const Message& m) -> std::optional<FailedSendReason> {
        if (!m.clientMsgId) return std::nullopt;
        return scope_.read(messageProvider(chatId_).notifier)->failedReasonFor(*m.clientMsgId);
    };
    connect(view_, &TranscriptView::linkActivated, this, [this](const QString& target, const Message&) { openLink(target); });
    connect(view_, &TranscriptView::miniAppCardActivated, this, [this](const QString& url, const QString& name, const Message& m) {
        // The owner's id goes along only when the card came from the agent this direct chat is
        // with; in other cases the launcher gets an empty string.
        fireAndForget("transcript.openMiniApp",
                      openMarkdownLink(this, url, {.title = name, .ownerAgentId = miniAppCardOwnerAgentId(m).value_or(QString())}));
    });
    connect(view_, &TranscriptView::reactionTapped, this, [this](const QString& id, const QString& emoji) {
        fireAndForget("transcript.reaction", scope_.read(messageProvider(chatId_).notifier)->sendReaction(id, emoji));
    });
    connect(view_, &TranscriptView::codeCopyRequested, this, [this](const QString& code) {
        // The text and the pane are parameters of the coroutine lambda, not captures. Parameters
        // are moved into the coroutine's frame, while captures would live in the lambda object, a
        // temporary that is gone after this statement and so before a suspended copy resumes. The
        // other coroutine lambdas in this pane follow the same rule.
        fireAndForget("transcript.copyCode", [](QPointer<TranscriptPane> self, QString text) -> Task<void> {
            if (self) co_await copyTextResiliently(self, text);
        }(this, code));
    });
    connect(view_, &TranscriptView::reeditRequested, this, [this](const Message& notice) {
        // The recalled text takes the place of the composer's current draft. A notice that yields
        // no text leaves the draft alone.
        if (auto text = recallNoticeText(notice)) scope_.read(chatComposerDraftProvider(chatId_).notifier)->setState(*text);
    });
    connect(view_, &TranscriptView::nearTop, this, [this] {
        // While olderLoader_ is set, the pane starts no load of its own. Otherwise loadingOlder_
        // drops the signals that arrive while a load is still out, since scrolling near the top
        // can raise several in a row.
        if (olderLoader_ || loadingOlder_) return;
        loadingOlder_ = true;
        fireAndForget("transcript.loadOlder", [](QPointer<TranscriptPane> self, MessageNotifier* chat) -> Task<void> {
            co_await chat->loadOlder();
            if (self) self->loadingOlder_ = false;
        }(this, scope_.read(messageProvider(chatId_).notifier).get()));
    });
    // Away from the bottom, new rows go below the centre line so what is read stays put.
    connect(view_, &TranscriptView::atBottomChanged, this, [this](bool bottom) {
        // Leaving the bottom marks the last row held at that moment, by time and id, and
        // rebuildRows() passes both to historySplitIndex(). With rows a, b and c the mark is c, so
        // a later d falls on the new side. Returning to the bottom clears the mark. Neither case
        // rebuilds here: the change takes effect with the next rebuild. An empty conversation has
        // no row to mark.
        if (bottom) {
            splitMarkerTime_.reset();
            splitMarkerId_.reset();
            return;
        }
        const MessageState& state = scope_.read(messageProvider(chatId_));
        if (state.items.isEmpty()) return;
        splitMarkerTime_ = state.items.back().emittedAt;
        splitMarkerId_ = state.items.back().id;
    });

    auto* avatars = new TranscriptAvatars(scope_, scope_.read(networkImageCacheProvider), this);
    view_->setAvatarSource(avatars);
    // A picture or tone that arrives later changes only the painting, not the rows, so the
    // viewport is repainted without a rebuild. The target is the viewport because a scroll area
    // paints its content there, and qOverload<> picks the update() that takes no arguments.
    connect(avatars, &TranscriptAvatars::changed, view_->viewport(), qOverload<>(&QWidget::update));
    auto* thumbnails = new AnnexThumbnails(scope_.read(networkImageCacheProvider), this);
    view_->setAnnexImages(thumbnails);
    connect(thumbnails, &AnnexThumbnails::changed, view_->viewport(), qOverload<>(&QWidget::update));
    connect(view_, &TranscriptView::quoteActivated, this, [this](const QString& id) {
        // The hook is read when the signal fires, not when it is connected, so the owner may set
        // it after the pane is built. The same goes for the two avatar hooks below.
        if (onJumpToQuoted && !id.isEmpty()) onJumpToQuoted(id);
    });
    connect(view_, &TranscriptView::avatarActivated, this, [this](const Message& m, const QPoint& at) {
        if (onAvatarTapped && !m.senderId.isEmpty()) onAvatarTapped(m.senderId, at);
    });
    connect(view_, &TranscriptView::avatarContextRequested, this, [this](const Message& m, const QPoint&) {
        // A mention makes sense only in a group, so in a direct chat this request does nothing.
        // The display name may be missing and is then passed as an empty string; the sender id may
        // not.
        if (isGroup_ && onMentionFromAvatar && !m.senderId.isEmpty()) onMentionFromAvatar(m.senderId, m.senderDisplayName.value_or(QString()));
    });
    // The conversation's selection flag: set while the selection holds more than blanks.
    subs_.push_back(scope_.listen(chatTextSelectionActiveProvider(chatId_), [](const bool&) {}));
    connect(view_, &TranscriptView::textSelectionChanged, this, [this](const QString& text) {
        const bool active = !text.trimmed().isEmpty();
        auto flag = scope_.read(chatTextSelectionActiveProvider(chatId_).notifier);
        // Selection changes come in quick succession during a drag, and the flag is written only
        // when it flips. Going from "a" to "ab" leaves it true and writes nothing; a selection of
        // blanks alone counts as none.
        if (flag->state() != active) flag->setState(active);
    });
    connect(view_, &TranscriptView::selectionMenuRequested, this, &TranscriptPane::showSelectionMenu);
    connect(view_, &TranscriptView::selectionCopyRequested, this, [this](const QString& text) {
        fireAndForget("transcript.copySelection", [](QPointer<TranscriptPane> self, QString t) -> Task<void> {
            if (!self) co_return;
            // Only the size is logged: the text is the user's.
            // Named first: GCC 12 resumes a condition that co_awaits a temporary on a dead frame.
            const bool copied = co_await copyTextResiliently(self, t);
            if (copied)
                debugPrint(QStringLiteral("[transcript] selection copied, %1 characters").arg(t.size()));
        }(this, text));
    });

    // Own bubbles take their fill from the conversation's background when it follows one.
    const QString id = chatId_;
    // Narrows the wallpaper map to this conversation's entry, so the listener below follows that
    // entry and not the whole map. The id is captured by value, which leaves the selector
    // independent of the pane.
    auto entryOfChat = [id](const WallpaperMap& map) -> std::optional<WallpaperEntry> {
        const auto it = map.constFind(id);
        if (it == map.cend()) return std::nullopt;
        return *it;
    };
    // Works out both fills at once, false for the light one and true for the dark one, because the
    // rows carry the two side by side. It only sets fields; the caller decides whether to rebuild.
    const auto applyWallpaper = [this](const std::optional<WallpaperEntry>& entry) {
        hasWallpaper_ = entry.has_value();
        ownFillLight_ = wallpaperOwnBubbleFill(entry, false);
        ownFillDark_ = wallpaperOwnBubbleFill(entry, true);
    };
    // Seeds the fields from the current entry, as the first rebuildRows() at the end of the
    // constructor already needs them. The listener that follows takes care of later changes.
    applyWallpaper(scope_.read(select(chatWallpaperProvider, entryOfChat)));
    subs_.push_back(scope_.listen(select(chatWallpaperProvider, entryOfChat), [this, applyWallpaper](const std::optional<WallpaperEntry>& entry) {
        applyWallpaper(entry);
        rebuildRows();
    }));
    // Only whether the scheme has seeds matters to the rows, through softBorder, so the selector
    // reduces the scheme to that one bool. A change from one tinted scheme to another gives true
    // both times.
    const auto tinted = [](const ChatColorScheme& scheme) { return scheme.seeds().has_value(); };
    tintedScheme_ = scope_.read(select(chatColorSchemeProvider, tinted));
    subs_.push_back(scope_.listen(select(chatColorSchemeProvider, tinted), [this](const bool& on) {
        tintedScheme_ = on;
        rebuildRows();
    }));

    subs_.push_back(scope_.listen(messageProvider(chatId_), [this](const MessageState&) { rebuildRows(); }));
    subs_.push_back(scope_.listen(authUserIdProvider, [this](const QString&) { rebuildRows(); }));
    // The switch for hidden avatars applies to direct chats, as rebuildRows() also has it, so a
    // group does not listen to it. Conversation details are the reverse: only a group takes
    // nicknames from them.
    if (!isGroup_) subs_.push_back(scope_.listen(hideDirectAvatarsProvider, [this](const bool&) { rebuildRows(); }));
    if (isGroup_)
        subs_.push_back(scope_.listen(conversationDetailsProvider(chatId_),
                                      [this](const AsyncValue<ConversationDetails>&) { scheduleRebuild(); }));
    rebuildRows();
}

TranscriptPane::~TranscriptPane() = default;

// Names the agent that owns a mini-app card, and only for a card received from the other side of a
// direct chat whose peer is an agent. A group, an own message, a missing sender, or a chat that is
// absent from the list or has no peer gives nullopt.
std::optional<QString> TranscriptPane::miniAppCardOwnerAgentId(const Message& message) const
{
    if (isGroup_ || message.senderId.isEmpty() || message.senderId == ownUserId()) return std::nullopt;
    const ChatListState list = scope_.read(chatListProvider);
    const auto chat = list.itemsById.constFind(chatId_);
    if (chat == list.itemsById.constEnd() || chat->type == QLatin1String("group") || !chat->peer || !chat->peer->isAgent())
        return std::nullopt;
    return message.senderId;
}

QString TranscriptPane::ownUserId() const
{
    return scope_.read(authUserIdProvider);
}

// Builds the rows from scratch. The order matters: the own id and the hide flag come before the
// fills that read them, the names from messages come before fillGroupNames(), which adds to them,
// and that runs before fillSenderAvatars(), which may fall back on a sender name it has rewritten.
void TranscriptPane::rebuildRows()
{
    const MessageState& state = scope_.read(messageProvider(chatId_));
    TranscriptRows rows;
    // The rows get their own copy of the messages, because fillGroupNames() writes nicknames into
    // it and the chat state has to stay as it is.
    rows.messages = state.items;
    rows.splitIndex = historySplitIndex(rows.messages, splitMarkerTime_, splitMarkerId_);
    rows.ownUserId = ownUserId();
    rows.isGroup = isGroup_;
    // The user's switch hides avatars in direct chats only.
    rows.hideAvatars = !isGroup_ && scope_.read(hideDirectAvatarsProvider);
    rows.peerId = peerId_;
    rows.reactionsByMsg = state.reactionsByMsg;
    // Later rows overwrite earlier ones, so a sender who appears as "Ann" and further down as
    // "Anna" is shown as "Anna". Blank names are skipped and cannot wipe out a good one.
    for (const Message& m : rows.messages)
        if (m.senderDisplayName && !m.senderDisplayName->trimmed().isEmpty()) rows.displayNames.insert(m.senderId, *m.senderDisplayName);
    fillGroupNames(rows);
    rows.ownFillLight = ownFillLight_;
    rows.ownFillDark = ownFillDark_;
    // Either a wallpaper or a tinted scheme is enough to ask for the soft border.
    rows.softBorder = hasWallpaper_ || tintedScheme_;
    fillAnnexFacts(rows);
    fillSenderAvatars(rows);
    view_->setRows(std::move(rows));
}

// Puts a rebuild off to the event loop and folds repeated requests into one: if ten display
// records change before the queued call runs, the rows are built once. It also keeps a listener
// from entering a fill function that is halfway through moving its subscriptions.
void TranscriptPane::scheduleRebuild()
{
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    // With the pane as context object, Qt drops the queued call if the pane is destroyed first.
    // The flag is cleared before the rebuild, so a change reported during it can queue another.
    QMetaObject::invokeMethod(this, [this] {
        rebuildQueued_ = false;
        rebuildRows();
    }, Qt::QueuedConnection);
}

// Gathers what quotes and link cards show beyond the message itself: the quoted sender's name, a
// preview of the quoted text, and the profile or mini-app identity behind a link. Each pass builds
// new subscription maps, moving over the entries still in use; those no row needs any more go away
// when the old maps are replaced at the end.
void TranscriptPane::fillAnnexFacts(TranscriptRows& rows)
{
    QHash<QString, qsizetype> byId;
    // Messages that have no id yet are left out, as a reply could not refer to them. The index
    // holds positions in rows.messages, so that list must not be reordered or resized during this
    // function.
    for (qsizetype i = 0; i < rows.messages.size(); ++i)
        if (!rows.messages[i].id.isEmpty()) byId.insert(rows.messages[i].id, i);
    std::map<ReplyQuoteNameKey, ProviderSubscription> quoteSubs;
    std::map<QString, ProviderSubscription> userSubs;
    std::map<QString, ProviderSubscription> zandelSubs;
    for (const Message& m : rows.messages) {
        const QString key = msgRowKeyId(m);
        if (m.replyTo) {
            const ReplyRef& reply = *m.replyTo;
            // A reply without a target id goes straight to "not found" rather than searching for
            // an empty key. The quoted message may also simply not be loaded; quoted is then null
            // and only what the reply itself carries is used.
            const auto found = reply.replyToMsgId.isEmpty() ? byId.constEnd() : byId.constFind(reply.replyToMsgId);
            const Message* quoted = found == byId.constEnd() ? nullptr : &rows.messages[*found];
            QString sender = reply.senderId.value_or(QString());
            // The sender named in the reply comes first; the loaded original fills in only when
            // the reply names nobody.
            if (sender.isEmpty() && quoted) sender = quoted->senderId;
            const ReplyQuoteNameKey nameKey{chatId_, sender, reply.nickName.value_or(QString()), !isGroup_};
            // Two replies to the same person share one key. The first moves the old subscription
            // over, and emplace does not replace an existing entry, so the second leaves it in
            // place. The count check keeps a new key from being listened to twice.
            if (auto it = quoteNameSubs_.find(nameKey); it != quoteNameSubs_.end()) quoteSubs.emplace(nameKey, std::move(it->second));
            else if (!quoteSubs.count(nameKey))
                quoteSubs.emplace(nameKey, scope_.listen(replyQuoteNameProvider(nameKey), [this](const QString&) { scheduleRebuild(); }));
            rows.quoteNames.insert(key, scope_.read(replyQuoteNameProvider(nameKey)));
            // A preview is taken from the loaded original only when the reply brings no fragments
            // of its own.
            if (reply.fragments.empty() && quoted) rows.quotedPreviews.insert(key, previewFromFragments(quoted->fragments));
        }
        // A failed message or one without content gets no link card facts. Its quote has been
        // handled above, which is why this check does not come first.
        if (m.localStatus == LocalStatus::failed || m.fragments.empty()) continue;
        const QString text = textOf(m);
        const std::optional<QString> user = firstAccountLinkUserId(text);
        // An account link wins over a mini-app link: a message with both gets the facts for the
        // profile card and leaves this loop before any identity lookup.
        if (!user) {
            // The mini-app card is named by the identity its page declares, once known.
            const QString origin = zandelOriginUrl(firstZandelUrl(text).value_or(QString()));
            // Identities are kept by origin, so several links to pages of one origin share a
            // single lookup and subscription. An origin already in the rows was handled earlier in
            // this pass.
            if (origin.isEmpty() || rows.zandelIdentities.contains(origin)) continue;
            if (auto it = zandelIdentitySubs_.find(origin); it != zandelIdentitySubs_.end()) zandelSubs.emplace(origin, std::move(it->second));
            else zandelSubs.emplace(origin, scope_.listen(zandelIdentityProvider(origin), [this](const ZandelIdentity&) { scheduleRebuild(); }));
            rows.zandelIdentities.insert(origin, scope_.read(zandelIdentityProvider(origin)));
            continue;
        }
        // The profile of a linked user is read once per pass, however many messages link to it.
        if (rows.userNames.contains(*user)) continue;
        if (auto it = userNameSubs_.find(*user); it != userNameSubs_.end()) userSubs.emplace(*user, std::move(it->second));
        else if (!userSubs.count(*user))
            userSubs.emplace(*user, scope_.listen(profileDisplayProvider(*user), [this](const ProfileDisplay&) { scheduleRebuild(); }));
        const ProfileDisplay record = scope_.read(profileDisplayProvider(*user));
        rows.userNames.insert(*user, record.name);
        UnifiedAvatarOptions avatar;
        avatar.name = record.name.trimmed();
        avatar.agent = record.isAgent;
        avatar.avatarUrl = record.avatarUrl;
        // The ring marks the signed-in user's own card. While no own id is known, no card gets
        // one.
        avatar.ring = !rows.ownUserId.isEmpty() && *user == rows.ownUserId;
        rows.userCardAvatars.insert(*user, avatar);
    }
    // Replacing the maps only after the loop lets every message find its earlier subscription in
    // the old ones. Assigning sooner would drop those still to be moved.
    quoteNameSubs_ = std::move(quoteSubs);
    userNameSubs_ = std::move(userSubs);
    zandelIdentitySubs_ = std::move(zandelSubs);
}

// Completes the names shown in the rows in two steps: people who reacted but have no named message
// among the rows, then the nicknames of a group. The nickname step comes last because it weighs
// each nickname against the name found so far.
void TranscriptPane::fillGroupNames(TranscriptRows& rows)
{
    QHash<QString, QString> nicknames;
    if (isGroup_) {
        const AsyncValue<ConversationDetails> fetched = scope_.read(conversationDetailsProvider(chatId_));
        std::optional<ConversationDetails> details;
        // Until the fetch has a value, the cached details stand in, so nicknames can show before
        // the answer arrives. With neither there are no nicknames and the names stay as they are;
        // the listener on the details brings a rebuild later.
        if (const ConversationDetails* d = fetched.valueOrNull()) details = *d;
        else details = scope_.read(conversationDetailsCacheProvider)->get(chatId_);
        if (details)
            for (const ConversationParticipant& p : details->participants) nicknames.insert(p.userId, p.groupNickname);
    }
    // Reactors with no loaded message of theirs are named by their display record.
    std::map<QString, ProviderSubscription> subs;
    for (const auto& summaries : std::as_const(rows.reactionsByMsg))
        for (const ReactionSummary& r : summaries)
            for (const QString& id : r.reactorIds) {
                // Someone who reacted to three messages is looked up once: the first hit adds the
                // id to subs, and the next two stop here. A name taken from a message makes the
                // lookup needless altogether.
                if (id.isEmpty() || rows.displayNames.contains(id) || subs.count(id)) continue;
                const auto& display = isGroup_ ? profileDisplayProvider(id) : friendDisplayProvider(id);
                if (auto it = reactorSubs_.find(id); it != reactorSubs_.end()) subs.emplace(id, std::move(it->second));
                else subs.emplace(id, scope_.listen(display, [this](const ProfileDisplay&) { scheduleRebuild(); }));
                const QString name = scope_.read(display).name.trimmed();
                // A blank name is not stored, which would make the id look named. The subscription
                // kept above brings a rebuild once the record changes.
                if (!name.isEmpty()) rows.displayNames.insert(id, name);
            }
    // This has to stand before the early return below: direct chats and groups without nicknames
    // also need their reactor subscriptions kept.
    reactorSubs_ = std::move(subs);
    if (nicknames.isEmpty()) return;
    for (auto it = nicknames.cbegin(); it != nicknames.cend(); ++it) {
        // The nickname and the name known so far go in together. For a participant with neither a
        // message nor a reaction the second argument is an empty string, and an empty result is
        // not stored.
        const QString shown = effectiveGroupName(it.value(), rows.displayNames.value(it.key()));
        if (!shown.isEmpty()) rows.displayNames.insert(it.key(), shown);
    }
    // Only senders whose nickname is not blank are rewritten; the rest keep the name their message
    // carries. The value is taken from displayNames, so a bubble and its reactions show the same
    // name.
    for (Message& m : rows.messages)
        if (!nicknames.value(m.senderId).trimmed().isEmpty()) m.senderDisplayName = rows.displayNames.value(m.senderId);
}

// Prepares one avatar per sender, however many messages that sender has. Two subscriptions go with
// each: the display record, and whether the account is gone.
void TranscriptPane::fillSenderAvatars(TranscriptRows& rows)
{
    // With avatars hidden the function ends before it touches avatarSubs_, so the subscriptions
    // from the last visible pass stay as they were.
    if (rows.hideAvatars) return;
    const QString me = rows.ownUserId;
    std::map<QString, std::pair<ProviderSubscription, ProviderSubscription>> subs;
    for (const Message& m : rows.messages) {
        const QString& id = m.senderId;
        if (id.isEmpty() || rows.senderAvatars.contains(id)) continue;
        // A direct chat names people as the friends list does; a group by their profile.
        const auto& display = isGroup_ ? profileDisplayProvider(id) : friendDisplayProvider(id);
        // Both subscriptions of a sender travel as a pair, so they are carried over or dropped
        // together.
        if (auto it = avatarSubs_.find(id); it != avatarSubs_.end()) subs.emplace(id, std::move(it->second));
        else
            subs.emplace(id, std::pair{scope_.listen(display, [this](const ProfileDisplay&) { scheduleRebuild(); }),
                                       scope_.listen(userGoneProvider(id), [this](const bool&) { scheduleRebuild(); })});
        const ProfileDisplay record = scope_.read(display);
        UnifiedAvatarOptions avatar;
        // Until the record loads, the name the message carries.
        avatar.name = record.name.trimmed().isEmpty() ? m.senderDisplayName.value_or(QString()).trimmed() : record.name.trimmed();
        avatar.agent = record.isAgent;
        avatar.avatarUrl = record.avatarUrl;
        avatar.gone = scope_.read(userGoneProvider(id));
        // The id, not the name, picks the tone: TranscriptAvatars looks the tone up by toneKey
        // when there is one. Two senders both called "Ann" are therefore looked up separately, and
        // a changed name does not change the key.
        avatar.toneKey = id;
        avatar.ring = !me.isEmpty() && id == me;
        rows.senderAvatars.insert(id, avatar);
    }
    avatarSubs_ = std::move(subs);
}

// Decides which entries a message's menu has and in what order, without binding actions. It reads
// the current state on each call, so the same message can give another list later, for instance
// once its file is downloaded or its time for a recall has passed.
QList<MessageMenuEntry> TranscriptPane::menuEntryIdsFor(const Message& message, int mediaIndex) const
{
    using E = MessageMenuEntry;
    // The own id must be known first; otherwise an empty sender id would equal an empty own id and
    // the message would pass for the user's own.
    const bool mine = !ownUserId().isEmpty() && message.senderId == ownUserId();
    const QString text = textOf(message);
    const std::optional<MediaFragment> media = transcriptPaneMenuMedia(message, mediaIndex);
    const QString link = media ? Env::resolveFileUrl(media->url) : QString();
    // Only a media item of kind "file" can count as downloaded here and swap the download entry
    // for reveal. An image keeps its download entry, and download() itself answers when a copy
    // already exists.
    const bool downloaded = media && media->kind == QLatin1String("file") && downloadedCopy(message, *media);
    const bool sticker = StickerCatalog::matchFragments(message.fragments).has_value();
    const bool hasId = !message.id.isEmpty();
    // A reaction needs a message with an id whose content is settled, so one that is failed, still
    // sending or still streaming is left out.
    const bool canReact = hasId && message.localStatus != LocalStatus::failed && message.localStatus != LocalStatus::sending
                          && message.localStatus != LocalStatus::streaming;
    QList<E> entries;
    if (canReact) entries << E::emoji;
    if (hasId && !sticker) entries << E::quote;
    if (!text.isEmpty() && !media && !sticker) entries << E::copyAll;
    if (media && media->kind == QLatin1String("image")) entries << E::copyImage;
    if (media && media->kind == QLatin1String("file")) entries << E::copyFile;
    entries << E::divider;
    if (onForward) entries << E::forward;
    entries << E::share;
    if (!link.isEmpty() && !downloaded) entries << E::download;
    if (downloaded) entries << E::reveal;
    if (media && media->kind == QLatin1String("image")) entries << E::scanQr;
    if (hasId && onSelectMultiple) entries << E::selectMultiple;
    entries << E::divider;
    if (hasId) {
        const MessageState& state = scope_.read(messageProvider(chatId_));
        QSet<QString> awaiting;
        // Collects the client ids still waiting in the chat state, so that isRecallOutboxBlocked()
        // can hold back the recall entry for a message among them. Beyond that, the entry depends
        // on the message's age, on its being the user's own and on a status of at least sent.
        for (const QString& client : state.pendingTraceToClient) awaiting.insert(client);
        if (!isRecallOutboxBlocked(message.clientMsgId, awaiting)
            && canRecallMessage(message.emittedAt, LocalStatusOrder::isAtLeast(message.localStatus, LocalStatus::sent), mine,
                                Clock::current().nowMs()))
            entries << E::recall;
    }
    if (hasId && onDelete) entries << E::remove;
    // Drop leading, trailing and doubled dividers.
    QList<E> out;
    // Groups above may turn out empty, which leaves dividers with nothing between them. With no
    // id, text, media or forward hook the list is divider, share, divider: the first is skipped
    // because out is empty, the last is removed after the loop, and share alone remains.
    for (const E e : entries) {
        if (e == E::divider && (out.isEmpty() || out.back() == E::divider)) continue;
        out << e;
    }
    while (!out.isEmpty() && out.back() == E::divider) out.removeLast();
    return out;
}

// Gives the text of an entry in the current language. A divider has none, and showMessageMenu()
// builds its item without asking for one.
QString TranscriptPane::menuEntryLabel(MessageMenuEntry entry)
{
    const AppLocalizations& l10n = appL10n();
    switch (entry) {
    case MessageMenuEntry::divider: return QString();
    case MessageMenuEntry::emoji: return l10n.commonEmoji();
    case MessageMenuEntry::quote: return l10n.chatQuote();
    case MessageMenuEntry::copyAll: return l10n.chatCopyAll();
    case MessageMenuEntry::copyImage: return l10n.commonCopyImage();
    case MessageMenuEntry::copyFile: return l10n.commonCopyFile();
    case MessageMenuEntry::forward: return l10n.commonForward();
    case MessageMenuEntry::share: return l10n.commonShare();
    case MessageMenuEntry::download: return l10n.chatDownload();
    case MessageMenuEntry::reveal: return FinderService::revealLabel(l10n);
    case MessageMenuEntry::scanQr: return l10n.commonScanQrInImage();
    case MessageMenuEntry::selectMultiple: return l10n.chatMultiSelect();
    case MessageMenuEntry::recall: return l10n.chatActionRecall();
    case MessageMenuEntry::remove: return l10n.commonDelete();
    }
    return QString();
}

// Lists the labels in menu order. Dividers stay in the list as empty strings, so positions match
// those of menuEntryIdsFor().
QStringList TranscriptPane::menuEntriesFor(const Message& message, int mediaIndex) const
{
    QStringList labels;
    for (const MessageMenuEntry e : menuEntryIdsFor(message, mediaIndex)) labels << menuEntryLabel(e);
    return labels;
}

// Binds an action to each entry of menuEntryIdsFor() and opens the menu. Actions run later, when
// the pane may be gone, so those that use it hold a QPointer and check it first. The message is
// captured by value because the reference need not last beyond this call.
void TranscriptPane::showMessageMenu(const Message& message, const QPoint& globalPos, int mediaIndex)
{
    using E = MessageMenuEntry;
    QPointer<TranscriptPane> self(this);
    QList<ContextMenuItem> items;
    // The media entries act on the attachment under the pointer; between tiles, on the first.
    const std::optional<MediaFragment> media = transcriptPaneMenuMedia(message, mediaIndex);
    for (const E entry : menuEntryIdsFor(message, mediaIndex)) {
        std::function<void()> action;
        switch (entry) {
        case E::divider: break;
        case E::emoji:
            action = [self, message, globalPos] {
                if (self) self->openReactionPicker(message, globalPos);
            };
            break;
        case E::quote:
            action = [self, message] {
                // Quoting only sets the conversation's reply draft; nothing is sent from here.
                if (self) self->scope_.read(chatReplyDraftProvider(self->chatId_).notifier)->setState(ReplyRef::quoting(message));
            };
            break;
        case E::copyAll:
            action = [self, text = textOf(message), key = msgRowKeyId(message)] {
                fireAndForget("transcript.copyAll", [](QPointer<TranscriptPane> pane, QString t, QString row) -> Task<void> {
                    if (!pane) co_return;
                    const bool copied = co_await copyTextResiliently(pane, t);
                    // The pane is checked a second time because it may have closed while the copy
                    // was awaited. The ring appears only after a copy that succeeded.
                    if (copied && pane) pane->view_->playLocateRing(row);
                }(self, text, key));
            };
            break;
        case E::copyImage:
            // The test on media guards the dereference in the capture. The entry is listed only
            // for a message with media, so the action is set whenever the entry shows.
            if (media) action = [self, message, image = *media] {
                if (self) self->copyImage(message, image);
            };
            break;
        case E::copyFile:
            if (media) action = [self, message, file = *media] {
                if (self) self->copyFile(message, file);
            };
            break;
        case E::download:
            if (media) action = [self, message, file = *media] {
                if (self) self->download(message, file);
            };
            break;
        case E::reveal:
            // The path is looked up while the menu is being built, so the action needs neither the
            // pane nor the downloads list when it runs.
            if (media) action = [path = downloadedCopy(message, *media).value_or(QString())] { desktopFileRevealer()(path); };
            break;
        case E::scanQr:
            if (media) action = [self, image = *media] {
                if (self) self->scanQr(image);
            };
            break;
        case E::recall:
            action = [self, message] {
                if (self) self->recall(message);
            };
            break;
        case E::share:
            action = [self, message, globalPos] {
                // The click position becomes a rectangle of one pixel, which gives the share
                // function a place on screen to work from.
                if (self) fireAndForget("transcript.share", shareOutgoingMessage(self.data(), self->scope_, message, QRect(globalPos, QSize(1, 1))));
            };
            break;
        case E::forward:
        case E::selectMultiple:
        case E::remove: {
            // The three entries differ only in the owner's hook they call. The lambda captures a
            // copy of the hook, not a reference to the pane's field. Forward and the other two are
            // listed only when their hook is set, so the call never meets an empty function.
            const auto& hook = entry == E::forward ? onForward : entry == E::selectMultiple ? onSelectMultiple : onDelete;
            action = [hook, message] { hook(message); };
            break;
        }
        }
        if (entry == E::divider) {
            items << ContextMenuItem::divider();
            continue;
        }
        items << ContextMenuItem{.label = menuEntryLabel(entry), .onTap = std::move(action), .destructive = entry == E::remove};
    }
    // The items last shown are kept in the pane as well as passed to the menu; the two other menus
    // do the same.
    lastMenuItems_ = items;
    fireAndForget("transcript.menu", showDesktopContextMenu(this, globalPos, items));
}

// Opens the menu of a message that failed to send. Both resending and deleting find the message by
// its client id, so without one there is no menu at all.
void TranscriptPane::showFailedActions(const Message& message, const QPoint& globalPos)
{
    if (!message.clientMsgId || message.clientMsgId->isEmpty()) return;
    const AppLocalizations& l10n = appL10n();
    auto chat = scope_.read(messageProvider(chatId_).notifier);
    const QString clientId = *message.clientMsgId;
    // A group is addressed by the chat id, a direct chat by the peer's id. If the peer is unknown
    // the target is empty and the resend entry is left out, while copy and delete remain.
    const QString target = isGroup_ ? chatId_ : peerId_.value_or(QString());
    QPointer<TranscriptPane> self(this);
    QList<ContextMenuItem> items;
    if (!target.isEmpty() && chat->canResendFailed(clientId)) {
        items << ContextMenuItem{.label = l10n.chatFailedMessageResend(), .onTap = [self, clientId, target] {
            // The notifier is read again when the entry is chosen, so the action holds only the
            // pane's QPointer and two strings.
            if (!self) return;
            const QString chatType = self->isGroup_ ? QStringLiteral("group") : QStringLiteral("direct");
            fireAndForget("transcript.resend", self->scope_.read(messageProvider(self->chatId_).notifier)->resendFailedMessage(chatType, clientId, target));
        }};
    }
    if (const QString text = textOf(message); !text.isEmpty()) {
        items << ContextMenuItem{.label = l10n.chatCopyAll(), .onTap = [self, text] {
            fireAndForget("transcript.copyAll", [](QPointer<TranscriptPane> pane, QString t) -> Task<void> {
                if (pane) co_await copyTextResiliently(pane, t);
            }(self, text));
        }};
    }
    items << ContextMenuItem{.label = l10n.commonDelete(), .onTap = [self, clientId] {
        if (self) self->scope_.read(messageProvider(self->chatId_).notifier)->deleteFailedMessage(clientId);
    }, .destructive = true};
    lastMenuItems_ = items;
    fireAndForget("transcript.failedMenu", showDesktopContextMenu(this, globalPos, items));
}

// Opens the emoji picker for one message. Only the id is captured, as that is all sendReaction()
// needs, and the pane is checked when an emoji is picked because the picker may outlast it. A
// blank pick does nothing.
void TranscriptPane::openReactionPicker(const Message& message, const QPoint& globalPos)
{
    QPointer<TranscriptPane> self(this);
    EmojiPickerOptions options;
    options.frequentEmojis = scope_.read(reactionFrequencyProvider);
    fireAndForget("transcript.reactionPicker", showDesktopEmojiPicker(this, globalPos, [self, id = message.id](QString emoji) {
        if (!self || emoji.trimmed().isEmpty()) return;
        fireAndForget("transcript.reaction", self->scope_.read(messageProvider(self->chatId_).notifier)->sendReaction(id, emoji));
        // The count of frequent emojis goes up without waiting for the reaction to be sent, so it
        // reflects what was picked and not what arrived.
        fireAndForget("transcript.reactionBump", self->scope_.read(reactionFrequencyProvider.notifier)->bump(emoji));
    }, std::move(options)));
}

void TranscriptPane::showSelectionMenu(const QPoint& globalPos)
{
    // The text is taken when the menu opens. If the selection changes while the menu is up, the
    // copy still gives what was selected at the time of the click.
    const QString text = view_->selectedText();
    if (text.trimmed().isEmpty()) return;
    QPointer<TranscriptPane> self(this);
    // The standard selection menu; its copy goes through the resilient copy.
    QList<ContextMenuItem> items{ContextMenuItem{.label = appL10n().chatSelectionCopy(), .onTap = [self, text] {
        fireAndForget("transcript.copySelection", [](QPointer<TranscriptPane> pane, QString t) -> Task<void> {
            if (pane) co_await copyTextResiliently(pane, t);
        }(self, text));
    }}};
    lastMenuItems_ = items;
    fireAndForget("transcript.selectionMenu", showDesktopContextMenu(this, globalPos, items));
}

// Sorts a link by its form. The two internal prefixes are dealt with first, as they are not
// addresses: a mention does nothing here, and a command goes to the composer.
void TranscriptPane::openLink(const QString& target)
{
    if (target.startsWith(QLatin1String("mention:"))) return;
    if (target.startsWith(QLatin1String("command:"))) {
        // The prefix "command:" is 8 characters long, so "command:/help" puts "/help" into the
        // draft. It is only placed there; the user still has to send it.
        scope_.read(chatComposerDraftProvider(chatId_).notifier)->setState(target.mid(8));
        return;
    }
    // A web address needs a host: "https:x" would reach the system launcher as something else.
    if (isTranscriptHostlessWebLink(target)) {
        showAppSnack(this, appL10n().chatCannotOpenLink(), AppSnackType::warning);
        return;
    }
    // Everything else (profile and other own links, mini apps, the web, other schemes after a
    // confirmation; local files and scripts never) is the launcher's to decide.
    fireAndForget("transcript.openLink", openMarkdownLink(this, target));
}

// Sends the recall and speaks up only when it did not work. The pane may close before the answer
// comes, and the snack is then skipped.
void TranscriptPane::recall(const Message& message)
{
    fireAndForget("transcript.recall", [](QPointer<TranscriptPane> self, MessageNotifier* chat, QString id) -> Task<void> {
        const RecallOutcome outcome = co_await chat->sendRecall(id);
        const QString snack = transcriptPaneRecallSnack(outcome);
        if (self && !snack.isEmpty()) showAppSnack(self, snack, AppSnackType::error);
    }(this, scope_.read(messageProvider(chatId_).notifier).get(), message.id));
}

// The expected file name depends on the chat list, the message and the media's position among
// those of its kind. download() saves under this name and downloadedCopy() searches by it, so both
// have to use this function for a finished download to be found again.
QString TranscriptPane::downloadName(const Message& message, const MediaFragment& media) const
{
    return expectedChatDownloadName(scope_.read(chatListProvider).items, media, message, mediaPositionOfKind(message, media));
}

std::optional<QString> TranscriptPane::downloadedCopy(const Message& message, const MediaFragment& media) const
{
    const std::vector<DownloadItem>& downloads = scope_.read(downloadsProvider);
    // With no downloads there is nothing to find, and the name need not be worked out. Menus ask
    // this for every file message, so the short way out is the common one.
    if (downloads.empty()) return std::nullopt;
    return downloadedCopyPath(downloads, Env::resolveFileUrl(media.url), downloadName(message, media));
}

void TranscriptPane::scanQr(const MediaFragment& media)
{
    // Both the local copy and the address are handed over; local is nullopt when the program has
    // no copy of its own.
    const std::optional<QString> local = ownLocalCopy(scope_, media);
    fireAndForget("transcript.scanQr", scope_.read(qrImageScannerProvider)(QPointer<QWidget>(this), local, media.url));
}

void TranscriptPane::copyImage(const Message& message, const MediaFragment& media)
{
    // The local file when there is one of the program's own, else the picture through the image cache.
    const std::optional<QString> local = ownLocalCopy(scope_, media);
    const QString url = Env::resolveFileUrl(media.url);
    // The address matters only when there is no local copy, so an empty one ends the copy just in
    // that case.
    if (!local && url.isEmpty()) return;
    std::shared_ptr<NetworkImageCache> images = scope_.read(networkImageCacheProvider);
    // The cache and headers are read here and passed in, so the coroutine does not need the pane
    // to fetch the picture. Only the ring at the end uses it, after a check.
    const HttpHeaders headers = scope_.read(openFileCacheProvider)->headersFor(url);
    // Success plays the locate ring; failures show nothing.
    fireAndForget("transcript.copyImage", [](QPointer<TranscriptPane> self, QString row, std::optional<QString> path, QString u,
                                             std::shared_ptr<NetworkImageCache> cache, HttpHeaders h) -> Task<void> {
        std::optional<QByteArray> bytes;
        if (path) {
            QFile file(*path);
            if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
        } else {
            // Named before awaiting: GCC 12 may destroy a temporary of a co_await operand twice.
            auto fetching = cache->file(u, std::move(h));
            bytes = co_await std::move(fetching);
        }
        // An unreadable file, a failed fetch and an empty result all end here, before the
        // clipboard is touched, so what the user had copied earlier stays.
        if (!bytes || bytes->isEmpty()) co_return;
        auto writing = PlatformService::writeClipboardImage(std::move(*bytes));
        const bool copied = co_await std::move(writing);
        if (copied && self) self->view_->playLocateRing(row);
    }(this, msgRowKeyId(message), local, url, images, headers));
}

void TranscriptPane::copyFile(const Message& message, const MediaFragment& media)
{
    // Offers the clipboard every source at once: the copy in the downloads, the program's own file
    // and the address. Which of them is used is decided in copy().
    ClipboardCopyRequest request{.downloadedCopy = downloadedCopy(message, media), .fileName = media.name, .localPath = ownLocalCopy(scope_, media),
                                 .url = Env::resolveFileUrl(media.url)};
    fireAndForget("transcript.copyFile", [](QPointer<TranscriptPane> self, std::shared_ptr<AttachmentClipboard> clipboard,
                                            ClipboardCopyRequest r, QString row) -> Task<void> {
        // Named before awaiting: GCC 12 may destroy a temporary of a co_await operand twice.
        std::function<void()> preparing = [self] {
            if (self) showAppSnack(self, appL10n().commonCopyFilePreparing(), AppSnackType::info);
        };
        auto copying = clipboard->copy(std::move(r), std::move(preparing));
        const bool done = co_await std::move(copying);
        if (!done || !self) co_return;
        self->view_->playLocateRing(row);
        showAppSnack(self, appL10n().commonCopied(), AppSnackType::success);
    }(this, scope_.read(attachmentClipboardProvider), std::move(request), msgRowKeyId(message)));
}

// Starts a download after ruling out two cases that each get their own message: no address to load
// from, and a copy that is already there. The start is announced at once, the result when the
// coroutine ends.
void TranscriptPane::download(const Message& message, const MediaFragment& media)
{
    const AppLocalizations& l = appL10n();
    const QString link = Env::resolveFileUrl(media.url);
    if (link.isEmpty()) {
        showAppSnack(this, l.chatNoDownloadLink(), AppSnackType::error);
        return;
    }
    if (downloadedCopy(message, media)) {
        showAppSnack(this, l.viewerAlreadyInDownloads(), AppSnackType::info);
        return;
    }
    const QString name = downloadName(message, media);
    showAppSnack(this, l.chatDownloadStarted(), AppSnackType::info);
    // The coroutine holds the notifier by shared pointer, so the download does not depend on the
    // pane: if the conversation is closed, the file still loads and only the messages are left
    // out.
    fireAndForget("transcript.download", [](QPointer<TranscriptPane> self, std::shared_ptr<DownloadsNotifier> downloads, QString url,
                                            QString file) -> Task<void> {
        try {
            auto downloading = downloads->download(url, file);
            co_await std::move(downloading);
            if (self) showAppSnack(self, appL10n().chatDownloadedFile(file), AppSnackType::success);
        } catch (const std::exception& e) {
            kTranscriptPaneLog.w("download failed", e);
            if (self) showAppSnack(self, appL10n().chatDownloadFailedReason(humanError(e)), AppSnackType::error);
        }
    }(this, scope_.read(downloadsProvider.notifier), link, name));
}
