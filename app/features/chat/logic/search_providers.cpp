/*
 * Answers the global search, the search inside one conversation and the files page from the
 * message repository, through provider families that are released when unwatched. The global
 * search filters the bound conversation list first and then awaits the stored messages, while the
 * conversation search goes straight to the messages. Both pass what they find through one helper
 * that splits it into text and file hits. The conversation list and the friend remarks start out
 * empty and are declared as ports, and a null repository gives empty hits or files rather than an
 * error.
 */
#include "app/features/chat/logic/search_providers.h"

#include "app/features/chat/data/chat_message_repository.h"
#include "platform/state/ports.h"

#include <QHash>

namespace {

ChatSearchResults resultsOf(QList<Chat> chats, const std::vector<Message>& messages, const QString& query)
{
    MessageHits hits = classifyMessageHits(messages, query);
    return ChatSearchResults{std::move(chats), std::move(hits.textHits), std::move(hits.fileHits)};
}

} // namespace

const Provider<SearchableChats> searchableChatsProvider{"searchableChats", [](Ref&) { return SearchableChats{}; }};
const PortDeclaration searchableChatsPort = declarePort(searchableChatsProvider);
const Provider<QHash<QString, QString>> searchFriendRemarksProvider{"searchFriendRemarks",
                                                                    [](Ref&) { return QHash<QString, QString>{}; }};
const PortDeclaration searchFriendRemarksPort = declarePort(searchFriendRemarksProvider);

const FutureProviderFamily<ChatSearchResults, QString> chatSearchProvider{
    "chatSearch",
    [](Ref& ref, QString query) -> Task<ChatSearchResults> {
        // The family is keyed by the raw text, so "ab" and "ab " are two entries that search for
        // the same thing.
        const QString q = query.trimmed();
        if (q.isEmpty()) co_return ChatSearchResults{};
        // Both inputs are watched, so a change in the list or the remarks runs the whole search
        // again, the message query included.
        const SearchableChats list = ref.watch(searchableChatsProvider);
        const QHash<QString, QString> remarks = ref.watch(searchFriendRemarksProvider);
        QList<Chat> chats;
        for (const Chat& chat : list.items) {
            if (list.purgedIds.contains(chat.id)) continue;
            // Without a peer, or without a remark for that peer, the match gets an empty remark.
            const QString remark = chat.peer ? remarks.value(chat.peer->id) : QString();
            if (matchesChatTitle(chat, q, remark)) chats.append(chat);
        }
        std::shared_ptr<ChatMessageRepository> repo = ref.read(chatMessageRepositoryProvider);
        std::vector<Message> messages;
        if (repo) messages = co_await repo->searchMessages(q);
        co_return resultsOf(std::move(chats), messages, q);
    },
    Lifetime::autoDispose};

const FutureProviderFamily<ChatSearchResults, ConversationSearchQuery> conversationSearchProvider{
    "conversationSearch",
    [](Ref& ref, ConversationSearchQuery search) -> Task<ChatSearchResults> {
        const QString q = search.query.trimmed();
        if (q.isEmpty() || search.chatId.isEmpty()) co_return ChatSearchResults{};
        std::shared_ptr<ChatMessageRepository> repo = ref.read(chatMessageRepositoryProvider);
        if (!repo) co_return ChatSearchResults{};
        const std::vector<Message> messages = co_await repo->searchMessages(q, search.chatId);
        co_return resultsOf({}, messages, q);
    },
    Lifetime::autoDispose};

const FutureProviderFamily<QList<ConversationFile>, QString> conversationFilesProvider{
    "conversationFiles",
    [](Ref& ref, QString chatId) -> Task<QList<ConversationFile>> {
        // Watched here, where the searches only read it: a replaced repository reloads the files.
        std::shared_ptr<ChatMessageRepository> repo = ref.watch(chatMessageRepositoryProvider);
        QList<ConversationFile> files;
        if (!repo) co_return files;
        const std::vector<Message> messages = co_await repo->loadMediaMessages(chatId);
        for (const Message& m : messages) {
            // The second picture of a message is saved under a name of its own.
            QHash<QString, int> seenOfKind;
            for (const Fragment& f : m.fragments)
                if (const auto* media = f.as<MediaFragment>()) {
                    // Counted before the url test, so media without a url still takes its place:
                    // of three images with the first lacking a url, the other two get positions 1
                    // and 2.
                    const int position = seenOfKind[media->kind]++;
                    if (!media->url.isEmpty()) files.append(ConversationFile{*media, m.id, m.emittedAt, position});
                }
        }
        co_return files;
    },
    Lifetime::autoDispose};
