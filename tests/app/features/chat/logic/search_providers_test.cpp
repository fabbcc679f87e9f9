/*
 * Runs the search and conversation-files providers against a repository seeded with five messages
 * in two conversations. The fixture stores the messages first, then a test builds a scope with the
 * overrides it needs, and settle resolves a provider within it. Results are reduced to short
 * strings, so one list comparison checks both membership and order. Chats come from an overridden
 * list and messages from the store, which lets the two halves of a result be tested apart.
 */
#include "app/features/chat/logic/search_providers.h"

#include "logic_fixture.h"

using testsupport::runTask;

namespace {

MediaFragment media(QString kind, QString url, QString name)
{
    MediaFragment f;
    f.kind = std::move(kind);
    f.url = std::move(url);
    f.name = std::move(name);
    return f;
}

Message stored(QString id, QString chatId, int64_t at, std::vector<Fragment> fragments)
{
    Message m;
    m.id = std::move(id);
    m.chatId = std::move(chatId);
    m.senderId = QStringLiteral("peer");
    m.emittedAt = at;
    m.fragments = std::move(fragments);
    return m;
}

Chat chat(QString id, QString title, std::optional<ChatPeer> peer = std::nullopt)
{
    Chat c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.peer = std::move(peer);
    return c;
}

// Joins the id with the matched text, so a test sees which fragment produced the hit as well as
// which message.
QList<QString> hitIds(const QList<MessageHit>& hits)
{
    QList<QString> out;
    for (const auto& h : hits) out.append(h.message.id + "=" + h.matchedText);
    return out;
}

QList<QString> chatIds(const QList<Chat>& chats)
{
    QList<QString> out;
    for (const auto& c : chats) out.append(c.id);
    return out;
}

// Each seeded message covers one edge: m1 matches twice in text, m2 in both text and file name, m3
// has its file before its text, m4 contains a word that is also a field name, and m5 has a file
// without a URL and an audio part without a name.
struct SearchProvidersTest : chatlogictest::LogicTest {
    SearchProvidersTest()
    {
        for (const Message& m : {
                 stored("m1", "c1", 100, {TextFragment{"Quarterly report"}, TextFragment{"report two"}}),
                 stored("m2", "c1", 200, {TextFragment{"see the REPORT"}, media("file", "https://f/r.pdf", "report.pdf")}),
                 stored("m3", "c2", 300, {media("file", "https://f/x.pdf", "Report-final.pdf"), TextFragment{"attached"}}),
                 stored("m4", "c2", 400, {TextFragment{"kind words"}}),
                 stored("m5", "c2", 500, {media("image", "https://f/a.png", "a.png"), media("file", "", "draft.pdf"),
                                          media("audio", "https://f/v.m4a", "")}),
             })
            runTask(repo->upsertFinalized(m));
    }

    // The last member names c3, whose title matches "report" and "old" but which must stay out of
    // the results. c2 can be found through its peer's "Bo" although its title is "Zhang".
    SearchableChats list{{chat("c1", "Project report"), chat("c2", "Zhang", ChatPeer{"u2", "Bo", {}, "user"}),
                          chat("c3", "Old report"), chat("c4", "Family", ChatPeer{"u4", "Mum", {}, "user"})},
                         {"c3"}};
};

TEST_F(SearchProvidersTest, GlobalSearchFindsChatsByTitleRemarkOrNicknameButNotPurgedOnes)
{
    makeScope({withMessageStore(), searchableChatsProvider.overrideWithValue(list),
               searchFriendRemarksProvider.overrideWithValue({{"u4", "Mother"}})});
    // The spaces around the query are ignored. The next two queries also differ in case from the
    // names they find.
    EXPECT_EQ(chatIds(settle(chatSearchProvider(" report ")).requireValue().chats), QList<QString>{"c1"});
    EXPECT_EQ(chatIds(settle(chatSearchProvider("moth")).requireValue().chats), QList<QString>{"c4"});
    EXPECT_EQ(chatIds(settle(chatSearchProvider("bo")).requireValue().chats), QList<QString>{"c2"});
    EXPECT_EQ(chatIds(settle(chatSearchProvider("old")).requireValue().chats), QList<QString>{});
}

TEST_F(SearchProvidersTest, MessageHitsTakeTheFirstTextAndTheFirstFileNewestFirst)
{
    makeScope({withMessageStore()});
    const ChatSearchResults r = settle(chatSearchProvider("report")).requireValue();
    // m1 has two matching texts but gives one hit, carrying the first. m2 at time 200 comes before
    // m1 at 100.
    EXPECT_EQ(hitIds(r.messages), (QList<QString>{"m2=see the REPORT", "m1=Quarterly report"}));
    // m2 appears in both lists, since its text and its file name match independently. m3 is a file
    // hit only, because its text is "attached".
    EXPECT_EQ(hitIds(r.files), (QList<QString>{"m3=Report-final.pdf", "m2=report.pdf"}));
    // Words of the stored body's JSON are not message text.
    EXPECT_EQ(hitIds(settle(chatSearchProvider("kind")).requireValue().messages), QList<QString>{"m4=kind words"});
    // No text or file name contains "url", so a hit could only come from the stored field names.
    EXPECT_TRUE(settle(chatSearchProvider("url")).requireValue().isEmpty());
}

// A hit has to pass both the store's filter and the classifier that picks the matching fragment.
// If either folded only ASCII letters, these queries would come back empty.
TEST_F(SearchProvidersTest, StoreAndClassifierFoldCaseAlikeInEveryScript)
{
    // Both messages are stored before makeScope, so the scope starts with them present.
    runTask(repo->upsertFinalized(stored("m6", "c4", 600, {TextFragment{"Ärger im Büro"}})));
    runTask(repo->upsertFinalized(stored("m7", "c4", 700, {media("file", "https://f/p.pdf", "ПЛАН.pdf")})));
    makeScope({withMessageStore()});
    EXPECT_EQ(hitIds(settle(chatSearchProvider("ärger")).requireValue().messages), QList<QString>{"m6=Ärger im Büro"});
    EXPECT_EQ(hitIds(settle(chatSearchProvider("BÜRO")).requireValue().messages), QList<QString>{"m6=Ärger im Büro"});
    EXPECT_EQ(hitIds(settle(chatSearchProvider("план")).requireValue().files), QList<QString>{"m7=ПЛАН.pdf"});
}

TEST_F(SearchProvidersTest, BlankQueriesAndMissingStoreGiveNoMessages)
{
    // Counts how often the repository provider is built. The override returns a null repository,
    // which stands for a store that is not available.
    int storeReads = 0;
    makeScope({chatMessageRepositoryProvider.overrideWith([&](Ref&) {
                   ++storeReads;
                   return std::shared_ptr<ChatMessageRepository>();
               }),
               searchableChatsProvider.overrideWithValue(list)});
    EXPECT_TRUE(settle(chatSearchProvider("   ")).requireValue().isEmpty());
    EXPECT_TRUE(settle(conversationSearchProvider({"c1", " "})).requireValue().isEmpty());
    // Has to be checked before the next query, because a real search term does ask for the
    // repository.
    EXPECT_EQ(storeReads, 0);
    const ChatSearchResults r = settle(chatSearchProvider("report")).requireValue();
    // Chat titles do not depend on the store, so c1 is still found while messages and files stay
    // empty.
    EXPECT_EQ(chatIds(r.chats), QList<QString>{"c1"});
    EXPECT_TRUE(r.messages.isEmpty());
    EXPECT_TRUE(settle(conversationFilesProvider("c2")).requireValue().isEmpty());
}

// m1 and m2 match "report" but belong to c1, and the chat title "Project report" matches too. None
// of them may appear when only c2 is searched.
TEST_F(SearchProvidersTest, ConversationSearchStaysInsideItsConversationWithoutChats)
{
    makeScope({withMessageStore(), searchableChatsProvider.overrideWithValue(list)});
    const ChatSearchResults r = settle(conversationSearchProvider({"c2", "report"})).requireValue();
    EXPECT_TRUE(r.chats.isEmpty());
    EXPECT_TRUE(r.messages.isEmpty());
    EXPECT_EQ(hitIds(r.files), QList<QString>{"m3=Report-final.pdf"});
    // An empty conversation id gives an empty result instead of widening the search to every
    // conversation.
    EXPECT_TRUE(settle(conversationSearchProvider({"", "report"})).requireValue().isEmpty());
}

TEST_F(SearchProvidersTest, FilesPageListsEveryMediaWithAUrlNewestFirst)
{
    makeScope({withMessageStore()});
    const QList<ConversationFile> files = settle(conversationFilesProvider("c2")).requireValue();
    QList<QString> names;
    for (const ConversationFile& f : files)
        names.append(f.messageId + ":" + f.fragment.kind + ":" + f.name());
    // draft.pdf is left out because its URL is empty, while the audio part stays although its name
    // is empty. Parts of one message keep their stored order, so the image precedes the audio.
    EXPECT_EQ(names, (QList<QString>{"m5:image:a.png", "m5:audio:", "m3:file:Report-final.pdf"}));
}

} // namespace
