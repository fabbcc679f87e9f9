// A client that only receives: the realtime hub with a real database under the data folder it
// is given, connected to the service at the given address, until it is killed. Its parent kills
// it at random points and checks that nothing acknowledged is missing from the database.
// With a keyring service name it is an encrypting device: its keys live in the Secret Service
// under that name (set up by the parent), its sessions in the database, and every ratchet step
// is saved with the message it opened.
//
// DURABLE_CHILD_USER and DURABLE_CHILD_TOKEN name the account (by default "u1" with "tok").
// DURABLE_CHILD_DISK_AFTER_HELD=N: nothing can be stored until the hub is connected and holds N
// frames, as on a disk slow to open at start with the backlog and what came behind it waiting.
// DURABLE_CHILD_READ_TOGETHER=N: the N frames after the first connection's challenge reach the
// client together, as one read of the socket would hand them on: the handshake's answer and the
// backlog the service sends behind it, ahead of the connected status.
// The child prints "connected" once its hub has taken each connected status.
//
//   durable_child ws://127.0.0.1:PORT/ws DATA_DIR [ORGANIZATION APPLICATION [KEYRING_SERVICE]]

#include "app/core/crypto/envelope/decrypt_pipeline.h"
#include "app/core/crypto/keys/secure_store_e2ee_secure_storage.h"
#include "app/core/crypto/session/session_manager.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/network/hub/chat_list_port.h"
#include "app/core/network/hub/chat_message_event_sink.h"
#include "app/core/network/hub/neighbour_ports.h"
#include "app/core/network/hub/reloader_ports.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/features/chat/data/ws_persistence_binding.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "tests/app/core/network/hub/read_together.h"
#include "tests/support/quiet_chat_sink.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

using QuietSink = testsupport::QuietChatSink;

class QuietChatList : public ChatListPort {
public:
    QSet<QString> mutedIds() const override { return {}; }
    QSet<QString> deletedChatIds() const override { return {}; }
    QString conversationTitle(const QString&) const override { return {}; }
    void load() override {}
    void resyncReadsOnReconnect() override {}
    Task<void> onReplayDone() override { co_return; }
    Task<void> onIncomingMessage(QString, int64_t, QString, QString, std::vector<MentionFragment>,
                                 std::optional<QString>, bool) override
    {
        co_return;
    }
    Task<void> markChatRead(QString) override { co_return; }
    Task<void> applyRemoteRead(QString, int64_t) override { co_return; }
    void markChatDeleted(const QString&) override {}
    Task<void> refreshChatMetadata(QString) override { co_return; }
    Task<void> reconcileGroupMembership(QString) override { co_return; }
};

class FixedSwitch : public EncryptionSwitch {
public:
    explicit FixedSwitch(bool on) : on_(on) {}
    bool isEnabledSync() const override { return on_; }

private:
    bool on_;
};

// By value: the lambda that starts it may be gone before it resumes.
Task<std::optional<QString>> givenToken(QString token) { co_return token; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: durable_child WS_URL DATA_DIR\n");
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[1]);
    const QString dataDir = QString::fromLocal8Bit(argv[2]);
    if (argc >= 5) {
        QCoreApplication::setOrganizationName(QString::fromLocal8Bit(argv[3]));
        QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[4]));
    }
    const QString keyringService = argc >= 6 ? QString::fromLocal8Bit(argv[5]) : QString();
    const bool encrypted = !keyringService.isEmpty();
    const QString userId = qEnvironmentVariable("DURABLE_CHILD_USER", QStringLiteral("u1"));
    const QString token = qEnvironmentVariable("DURABLE_CHILD_TOKEN", QStringLiteral("tok"));
    QDir().mkpath(dataDir);
    qputenv("XDG_DATA_HOME", dataDir.toUtf8());
    auto prefs = std::make_shared<PreferenceStore>(dataDir + "/prefs.ini");
    KeychainSecureStore keyring(keyringService.isEmpty() ? QStringLiteral("unused") : keyringService);
    SecureStoreE2EESecureStorage deviceKeys(keyring);
    std::unique_ptr<SessionManager> sessions;

    const int readTogether = qEnvironmentVariableIntValue("DURABLE_CHILD_READ_TOGETHER");
    NotifierProvider<WsNotifier> hubProvider("durableChildHub", [&](Ref& ref) {
        WsHubEnvironment env;
        env.currentUserId = [userId] { return userId; };
        env.signOut = []() -> Task<void> { co_return; };
        env.ensureValidAccessToken = []() -> Task<bool> { co_return true; };
        env.forceTokenRefresh = []() -> Task<bool> { co_return false; };
        env.readAccessToken = [token] { return givenToken(token); };
        env.deviceId = [] { return QStringLiteral("dev-1"); };
        env.preferences = [prefs] { return prefs; };
        env.encryption = std::make_shared<FixedSwitch>(encrypted);
        env.encryptionEnabled = [encrypted]() -> Task<bool> { co_return encrypted; };
        if (encrypted) {
            env.decryptStage = DecryptPipeline::stage([] { return QStringLiteral("dev-1"); },
                                                      DecryptPipeline::StepSave::withMessage);
            env.sessionManager = [&sessions] { return sessions.get(); };
            env.saveRatchetSteps = [&sessions](std::vector<RatchetStepRef> steps) -> Task<SqlWritePlan> {
                SqlWritePlan plan = co_await sessions->planSaveWithMessages(std::move(steps));
                co_return plan;
            };
        }
        env.openChannel = [url, readTogether, opened = std::make_shared<bool>(false)] {
            std::shared_ptr<WsChannelAdapter> channel = openWsChannel(QUrl(url));
            if (readTogether <= 0 || std::exchange(*opened, true)) return channel;
            return std::shared_ptr<WsChannelAdapter>(std::make_shared<hubtest::ReadTogether>(std::move(channel), readTogether));
        };
        env.random = [] { return 0.5; };
        return std::make_shared<WsNotifier>(ref, std::move(env));
    });
    const int diskAfterHeld = qEnvironmentVariableIntValue("DURABLE_CHILD_DISK_AFTER_HELD");
    StateProvider<bool> diskReady("durableChildDiskReady", diskAfterHeld <= 0);
    auto sink = std::make_shared<QuietSink>();
    ProviderContainer scope({
        appDatabaseUserIdProvider.overrideWithValue(userId),
        wsMessagePersistenceProvider.overrideWith([&diskReady](Ref& ref) -> std::shared_ptr<WsMessagePersistence> {
            if (!ref.watch(diskReady)) return nullptr;
            auto repository = ref.watch(chatMessageRepositoryProvider);
            if (!repository) return nullptr;
            return std::make_shared<RepositoryPersistence>(std::move(repository));
        }),
        chatMessageSinkResolverProvider.overrideWithValue(
            ChatMessageSinkResolver([sink](const QString&) -> std::shared_ptr<ChatMessageEventSink> { return sink; })),
        chatListPortProvider.overrideWithValue(std::make_shared<QuietChatList>()),
        friendRequestsReloaderProvider.overrideWithValue(Reloader([] {})),
    });
    auto hub = scope.read(hubProvider.notifier);
    // Looked at between events: a connected state seen here was handled whole.
    QTimer watch;
    bool saidConnected = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const bool connected = hub->state().status == WsConnStatus::connected;
        if (connected && !saidConnected) {
            std::fputs("connected\n", stdout);
            std::fflush(stdout);
        }
        saidConnected = connected;
        if (connected && !scope.read(diskReady) && hub->heldFrames() >= size_t(diskAfterHeld))
            scope.read(diskReady.notifier)->setState(true);
    });
    watch.start(5);
    if (!encrypted) {
        // The hub connects before the database has opened, as at a real start.
        auto database = scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
        fireAndForget("child.connect", hub->connect());
        return app.exec();
    }
    // The sessions live in the database: the hub connects once it is open.
    auto database = scope.listen(
        appDatabaseProvider,
        [&](const AsyncValue<std::shared_ptr<AppDatabase>>& value) {
            const auto* open = value.isLoading() ? nullptr : value.valueOrNull();
            if (!open || !*open || sessions) return;
            sessions = std::make_unique<SessionManager>(**open, deviceKeys);
            fireAndForget("child.connect", hub->connect());
        },
        true);
    return app.exec();
}
