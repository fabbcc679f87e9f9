/*
 * Builds and tears down the provider scope that the question tests share, and turns short test
 * calls into wire-shaped input. The constructor swaps storage, service configuration, user and
 * send port for test objects, so notifiers run their real code on controlled edges. Received
 * messages are assembled as JSON and parsed into an envelope before they reach the conversation's
 * notifier, which puts the parsing under test as well.
 */
#include "tests/app/features/chat/logic/asks/asks_fixture.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/active_chat_provider.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "tests/support/fake_service/fake_api_config.h"

namespace askstest {

AsksFixture::AsksFixture()
{
    // The pinned, muted and hidden sync repositories are null here, so no preference set is synced
    // with the fake service. The send port is the same object the tests hold, which lets them read
    // its frames.
    scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        secureStoreProvider.overrideWithValue(secure),
        preferenceStoreProvider.overrideWithValue(prefs),
        apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
        authUserIdProvider.overrideWithValue(kMe),
        appDatabaseUserIdProvider.overrideWithValue(QString()),
        wsSendApiProvider.overrideWithValue(std::shared_ptr<WsSendApi>(ws)),
        convPinnedSyncRepositoryProvider.overrideWithValue(nullptr),
        convMutedSyncRepositoryProvider.overrideWithValue(nullptr),
        convHiddenSyncRepositoryProvider.overrideWithValue(nullptr),
    });
}

AsksFixture::~AsksFixture()
{
    // Order matters: subscriptions go before the scope they belong to. The events left over then
    // run while the clock, the fake service and the send port still exist, since members are
    // destroyed only after this body.
    keep.clear();
    scope.reset();
    testsupport::processEvents();
}

void AsksFixture::permission(const QString& id, const QString& chatId, int64_t expiresAt)
{
    permissions().applyRequestFromWire(chatId, Json{{"request_id", json::toStd(id)}, {"expires_at", expiresAt}});
}

void AsksFixture::openChat(std::optional<QString> chatId)
{
    scope->read(activeChatProvider.notifier)->setState(std::move(chatId));
}

void AsksFixture::receive(const QString& chatId, const QString& messageId, const QString& sender, const QString& text)
{
    const Json payload{{"message_id", json::toStd(messageId)},
                       {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", json::toStd(text)}}})}}}}}};
    // The time comes from the virtual clock, so messages received without advancing it share the
    // same timestamp.
    const Json j{{"version", "2"}, {"event", "message.send"}, {"emitted_at", clock.nowMs()}, {"chat_id", json::toStd(chatId)},
                 {"sender", {{"id", json::toStd(sender)}}}, {"payload", payload}};
    auto chat = scope->read(messageProvider(chatId).notifier);
    // Waits until the message is handled, so a test can check the state on its next line.
    testsupport::runTask(chat->onReceive(Envelope::fromJson(j)));
}

QString AsksFixture::answerText(const QString& askId, const QString& outcome)
{
    // The marker follows visible text after a blank line, so the reader has to find it inside an
    // ordinary message.
    return "Allowed.\n\n" + buildAskReplyMarker(askId, outcome);
}

} // namespace askstest
