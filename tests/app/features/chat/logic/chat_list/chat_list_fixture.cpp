/*
 * Sets up and takes down what a conversation list test runs in: a temporary data home, a captured
 * log, and a provider scope wired to the fake service and the recording port. The constructor
 * prepares the environment and the token, start() builds the scope from them, and the destructor
 * undoes both in reverse. The other helpers either read the list through the scope or go past it
 * to the database, so a message or cached row written here reaches the list when the notifier next
 * reads the store. The helpers that read or write rows dereference database() and need it open.
 */
#include "tests/app/features/chat/logic/chat_list/chat_list_fixture.h"

#include "app/core/db/caches/chat_cursor_repository.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "platform/log/logger.h"
#include "tests/app/core/db/database_close.h"
#include "tests/support/fake_service/fake_api_config.h"

namespace chatlisttest {

// Frames come back in sending order. One without a chat id or mark is reported as an empty id or 0
// instead of being skipped, so a malformed mark still shows in a test.
std::vector<std::pair<QString, int64_t>> RecordingWs::reads() const
{
    std::vector<std::pair<QString, int64_t>> out;
    for (const Envelope& e : frames) {
        if (e.event == u"message.read")
            out.emplace_back(e.chatId.value_or(QString()), json::read<int64_t>(e.payload, "last_read_emitted_at", 0));
    }
    return out;
}

ChatListFixture::ChatListFixture()
{
    // The hook captures this, so the destructor has to put the previous one back before the
    // captured lines are destroyed.
    previousHook = setPrintHook([this](const std::string& line) { lines.push_back(line); });
    previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    prefs = std::make_shared<PreferenceStore>(home.file("prefs.ini"));
    testsupport::runTask(secure->write("access_token", "tok"));
}

ChatListFixture::~ChatListFixture()
{
    // Subscriptions go first, while the scope they listen to still exists.
    keep.clear();
    // The scope's end closes the database without waiting: the close is waited for here, or its
    // frame outlives the test.
    const std::weak_ptr<AppDatabase> db = scope ? testsupport::openDatabaseOf(*scope) : std::weak_ptr<AppDatabase>();
    // The weak pointer taken above does not keep the database alive past this reset.
    scope.reset();
    testsupport::awaitClosed({db});
    qputenv("XDG_DATA_HOME", previousDataHome);
    setPrintHook(previousHook);
}

// A timeout of the wait fails the test but returns from start() alone: the test body carries on.
// Without the wait, database() may still be null on return.
void ChatListFixture::start(std::vector<ProviderOverride> extra, bool waitForDatabase)
{
    std::vector<ProviderOverride> overrides{
        secureStoreProvider.overrideWithValue(secure),
        preferenceStoreProvider.overrideWithValue(prefs),
        apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
        authUserIdProvider.overrideWithValue(kMe),
        appDatabaseUserIdProvider.overrideWithValue(kMe),
        wsSendApiProvider.overrideWithValue(std::shared_ptr<WsSendApi>(ws)),
        convPinnedSyncRepositoryProvider.overrideWithValue(nullptr),
        convMutedSyncRepositoryProvider.overrideWithValue(nullptr),
        convHiddenSyncRepositoryProvider.overrideWithValue(nullptr),
        // The preview of a stored message is its first fragment's text.
        chatBodyPreviewProvider.overrideWithValue([](const QString& body, const std::optional<QString>&) {
            // Parsing without exceptions turns malformed text into a value that is neither array
            // nor object, which ends as an empty preview. A bare [{"text":"hi"}] and
            // {"fragments":[{"text":"hi"}]} both give "hi".
            const Json j = Json::parse(body.toStdString(), nullptr, false);
            const Json* list = j.is_array() ? &j : (j.is_object() && j.contains("fragments") ? &j["fragments"] : nullptr);
            if (!list || !list->is_array() || list->empty() || !(*list)[0].is_object()) return QString();
            return json::read<QString>((*list)[0], "text", QString());
        }),
        chatListPortBinding(),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    scope = std::make_unique<ProviderContainer>(std::move(overrides));
    // Held until the destructor, so the database provider has a listener for the whole test; the
    // callback itself has nothing to do.
    keep.push_back(scope->listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}));
    if (waitForDatabase) ASSERT_TRUE(testsupport::spinUntil([&] { return database() != nullptr; }));
}

// Null while the database is opening and when the provider has no value.
std::shared_ptr<AppDatabase> ChatListFixture::database()
{
    const auto db = scope->read(appDatabaseProvider);
    const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
    return open ? *open : nullptr;
}

QStringList ChatListFixture::ids()
{
    QStringList out;
    for (const Chat& c : listState().items) out << c.id;
    return out;
}

const Chat* ChatListFixture::rowOf(const QString& id)
{
    // The pointer returned points into this static copy, which the next call overwrites. Call
    // rowOf again for each check instead of keeping a row across calls or list changes.
    static ChatListState held;
    held = listState();
    return held.find(id);
}

void ChatListFixture::settleFades()
{
    clock.advance(400);
    // The condition never holds, so this runs the event loop up to its limit and lets work
    // released by the clock finish.
    testsupport::spinUntil([] { return false; }, 50);
}

bool ChatListFixture::logged(const std::string& part) const
{
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

// Writes to the store alone. The list is not told, so a test that wants the row to move also calls
// the notifier.
void ChatListFixture::storeMessage(const QString& id, const QString& chatId, const QString& sender, int64_t at,
                                   const QString& text, std::vector<MentionFragment> mentions)
{
    Message m;
    m.id = id;
    m.chatId = chatId;
    m.senderId = sender;
    m.emittedAt = at;
    m.fragments = {TextFragment{text}};
    m.mentions = std::move(mentions);
    ChatMessageRepository repo(*database());
    testsupport::runTask(repo.upsertFinalized(m));
}

void ChatListFixture::seedCache(std::vector<Chat> rows)
{
    ChatListCacheRepository repo(*database());
    testsupport::runTask(repo.replaceAll(std::move(rows)));
}

std::vector<Chat> ChatListFixture::cachedRows()
{
    ChatListCacheRepository repo(*database());
    return testsupport::runTask(repo.loadAll());
}

Json ChatListFixture::conversation(const std::string& id, const std::string& title, const std::string& peer,
                                   const std::string& type)
{
    // The update time is the same for every conversation; tests that depend on it overwrite the
    // field.
    Json c{{"id", id}, {"type", type}, {"title", title}, {"updated_at", "2026-01-01T00:00:00Z"}};
    if (!peer.empty()) c["peer"] = Json{{"id", peer}, {"nickname", "Peer " + peer}, {"type", "user"}};
    return c;
}

Json ChatListFixture::page(std::vector<Json> conversations, const std::string& nextBefore)
{
    Json data{{"conversations", Json::array()}};
    for (Json& c : conversations) data["conversations"].push_back(std::move(c));
    // Without a cursor the key is left out altogether, which the list takes as the last page.
    if (!nextBefore.empty()) data["next_before"] = nextBefore;
    return data;
}

Chat ChatListFixture::chat(const QString& id, const QString& title, int64_t last)
{
    Chat c;
    c.id = id;
    c.title = title;
    c.lastMessageEmittedAt = last;
    return c;
}

} // namespace chatlisttest
