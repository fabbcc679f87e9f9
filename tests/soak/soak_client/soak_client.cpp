// A client of the soak: the application's provider scope headless (signed-in session, realtime
// hub, per-user database, one conversation's notifier as its transcript holds it) against the
// service at the given origin, until it is killed. Standard input takes "send TEXT" lines, each
// sent as the composer sends a text; standard output reports "ready" once the hub is connected
// and the conversation seeded, and "shown STATUS TEXT" whenever an own message's shown status
// changes.
//
//   soak_client ORIGIN DATA_DIR USER_ID TOKEN CHAT_ID PEER_ID

#include "app/core/db/app_database_provider.h"
#include "app/core/models/local_status.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/data/ws_persistence_binding.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void report(const QString& line)
{
    std::fputs((line + '\n').toUtf8().constData(), stdout);
    // Standard output is fully buffered when it goes to a pipe, so without the flush a line would
    // wait here until the buffer filled.
    std::fflush(stdout);
}

// Joins the text fragments in order and skips the other kinds, so a message without text gives an
// empty string. The transcript listener uses the result as its key.
QString plainText(const Message& m)
{
    QString out;
    for (const Fragment& f : m.fragments)
        if (const auto* t = f.as<TextFragment>()) out += t->text;
    return out;
}

// The coroutine keeps a reference to the scope across its suspension, so the scope must outlive
// it. A failed restore is only reported; the process keeps running.
Task<void> signInAndConnect(ProviderContainer& scope)
{
    if (!co_await scope.read(authProvider.notifier)->restoreAuthLocal()) report("not-signed-in");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // argc counts the program name too, so the six arguments make seven.
    if (argc < 7) {
        std::fprintf(stderr, "usage: soak_client ORIGIN DATA_DIR USER_ID TOKEN CHAT_ID PEER_ID\n");
        return 2;
    }
    const QString origin = QString::fromLocal8Bit(argv[1]);
    const QString dataDir = QString::fromLocal8Bit(argv[2]);
    const QString me = QString::fromLocal8Bit(argv[3]);
    const QString token = QString::fromLocal8Bit(argv[4]);
    const QString chatId = QString::fromLocal8Bit(argv[5]);
    const QString peer = QString::fromLocal8Bit(argv[6]);
    QDir().mkpath(dataDir);
    // Set before the scope is built, so that whatever looks up this variable from there on finds
    // DATA_DIR.
    qputenv("XDG_DATA_HOME", dataDir.toUtf8());

    // The session as the keyring keeps it across starts.
    auto secure = std::make_shared<MemorySecureStore>();
    const Json user{{"id", me.toStdString()}, {"username", "me"}, {"type", "human"}};
    // The lambda captures nothing and takes its values as parameters: these are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the end of the
    // statement.
    fireAndForget("soak.session", [](std::shared_ptr<MemorySecureStore> s, QString t, QString u) -> Task<void> {
        co_await s->write(QStringLiteral("access_token"), t);
        co_await s->write(QStringLiteral("refresh_token"), QStringLiteral("r"));
        co_await s->write(QStringLiteral("user_json"), u);
    }(secure, token, QString::fromStdString(user.dump())));
    auto prefs = std::make_shared<PreferenceStore>(dataDir + "/prefs.ini");

    ProviderContainer scope({
        secureStoreProvider.overrideWithValue(secure),
        preferenceStoreProvider.overrideWithValue(prefs),
        apiClientConfigProvider.overrideWithValue(ApiClientConfig{.apiBaseUrl = origin + "/v1", .mediaOrigin = origin}),
        authUserIdProvider.overrideWithValue(me),
        appDatabaseUserIdProvider.overrideWithValue(me),
        convPinnedSyncRepositoryProvider.overrideWithValue(nullptr),
        convMutedSyncRepositoryProvider.overrideWithValue(nullptr),
        convHiddenSyncRepositoryProvider.overrideWithValue(nullptr),
        webviewAuthCookieProvider.overrideWith([](Ref&) {
            return std::make_shared<WebviewAuthCookie>([](WebviewAuthCookie::Domain, QString) -> Task<void> { co_return; });
        }),
        wsEndpointProvider.overrideWithValue(origin.section("://", 1).prepend("ws://") + "/ws"),
        repositoryPersistenceBinding(),
        chatMessageSinkBinding(),
    });
    auto database = scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});

    bool ready = false;
    // Connection and seeding can come in either order, so both listeners call this and the later
    // one reports. The flag keeps a reconnect from reporting again.
    auto checkReady = [&] {
        if (ready || scope.read(wsConnStateProvider).status != WsConnStatus::connected || !scope.read(messageProvider(chatId)).seeded)
            return;
        ready = true;
        report("ready");
    };
    auto connState = scope.listen(wsConnStateProvider, [&](const WsConnState&) { checkReady(); });
    // Last reported status by message text, not by id: equal texts share one entry, so each text
    // sent should be distinct.
    QHash<QString, LocalStatus> shown;
    auto transcript = scope.listen(messageProvider(chatId), [&](const MessageState& state) {
        for (const Message& m : state.items) {
            if (m.senderId != me) continue;
            const QString text = plainText(m);
            const auto it = shown.constFind(text);
            // Each change of state walks all items again; this lets through only new texts and
            // changed statuses.
            if (it != shown.constEnd() && *it == m.localStatus) continue;
            shown[text] = m.localStatus;
            report("shown " + toString(m.localStatus).section('.', 1) + " " + text);
        }
        checkReady();
    });
    auto notifier = scope.read(messageProvider(chatId).notifier);
    // Started after the listeners are in place, so they hear the changes that sign-in brings.
    fireAndForget("soak.signIn", signInAndConnect(scope));

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At end of input the descriptor stays readable and the notifier would fire endlessly, so
        // it is switched off; the client itself runs on.
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        // A read may end inside a line or a UTF-8 character, so only whole lines are decoded.
        // "send a\nsen" sends "a" and leaves "sen" for the next read.
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QString line = QString::fromUtf8(pending.left(end));
            if (line.startsWith("send "))
                fireAndForget("soak.send", notifier->sendText(line.mid(5), QStringLiteral("direct"), peer));
        }
    });
    return app.exec();
}
