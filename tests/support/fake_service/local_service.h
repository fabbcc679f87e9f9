#pragma once
// The fake chat service in its stateful mode: accounts signed in with one-time codes (printed,
// never sent), friends and blocks, direct, self and group conversations, the realtime fan-out
// with offline batches kept until acknowledged, the key directory and uploaded files. State
// lives in memory and, when a state file is given, is written whole to it after each change.
// It answers on the scripted fake's endpoints, so clients talk to it as to the real service.
//
//   FakeChatService fake;
//   LocalChatService service(fake, {.demo = true});
//   ... a client asks for a code for "+15550100001" ...
//   QString code = service.lastCode("+15550100001").value();

#include "platform/json/json.h"
#include "platform/time/clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/fake_key_routes.h"

#include <QDir>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace testsupport {

struct LocalServiceOptions {
    bool demo = false;            // seed two accounts that are friends and share a group
    QString statePath;            // empty: state lives in memory only
    bool encryptionByDefault = false;
    int64_t accessTokenTtlMs = 3'600'000;
    int64_t recallWindowMs = 120'000;
    int offlineBatchSize = 100;
    // Frames kept for a device while it is away; past this the oldest go, as the service's do.
    std::size_t offlineCap = 10'000;
    bool printCodes = false;      // one line per code on standard output, for the developer
    // Called with every code issued (phone or e-mail, code).
    std::function<void(const QString&, const QString&)> onCode;
    int64_t qrLifetimeMs = 120'000; // how long a QR sign-in code stays valid
    int64_t livePresenceMs = 0;     // > 0 (demo): presence and typing of demo peers change at this period
    int roomOlderMessages = 0;      // > 0 (demo): the tour room's older history, all kept for a new device
    int historyTourMessages = 0;    // > 0 (demo): Ada's "History tour", whole only on her first device
    int64_t keyPublishDelayMs = 0;  // > 0: PUT "/devices/me/keys" answers this late (the keys stored at once)
    int64_t profileUpdateDelayMs = 0; // > 0: PATCH "/users/me" answers this late (the change stored at once)
    bool keyPublishRefused = false; // PUT "/devices/me/keys" answers 503 and stores nothing
    // The seq scheme kept by the service: each device's frames are numbered in a stream of its
    // own and kept until a "message.cursor_ack" reaches them; every connection delivers again
    // what lies past the acknowledged position (in offline batches), then live frames.
    bool cursorAcks = false;
    int demoFriends = 0;            // > 0 (demo): Ada has this many friends more, of every script
};

// Phone numbers of the seeded demo accounts.
inline const QString kDemoPhoneA = QStringLiteral("+15550100001");
// The demo account of the shell's links ("usr_" and 26 characters).
inline const QString kShellDemoUserId = QStringLiteral("usr_01HALVRNDEMQ0CLE0000000000");
inline const QString kDemoPhoneB = QStringLiteral("+15550100002");

class LocalChatService : public QObject {
    Q_OBJECT
public:
    explicit LocalChatService(FakeChatService& fake, LocalServiceOptions options = {});
    ~LocalChatService() override;

    // The last code issued for a phone number or e-mail address.
    std::optional<QString> lastCode(const QString& who) const;
    std::optional<QString> userIdByPhone(const QString& phone) const;
    // The newest connect code minted for the owner and not yet used, as the owner's screen shows it.
    std::optional<QString> lastConnectCode(const QString& ownerId) const;
    // Every message frame kept for a conversation, as the sender's device sent it (stamped).
    std::vector<Json> storedFrames(const QString& chatId) const;
    // Forgets a conversation's messages, as a service past its retention does: a device that
    // signs in later finds no history of it to fetch.
    void forgetMessages(const QString& chatId);
    // Frames waiting for a device that is not connected (or has not acknowledged them).
    std::size_t offlineCount(const QString& userId, const QString& deviceId) const;
    // Whether the device has a realtime link that finished its handshake.
    bool isConnected(const QString& userId, const QString& deviceId);
    // Whether any device of the user has such a link.
    bool isConnected(const QString& userId) const;
    FakeKeyDirectory& keys() { return keys_; }
    // Writes the state file now; false when there is none or it could not be written.
    bool saveNow();
    // One step of the demo's presence and typing (the demo agent comes or goes; while it is
    // online it thinks in its owner's chat, otherwise Ben types).
    void presenceDemoTick();
    // How long QR sign-in codes issued from now on stay valid.
    void setQrLifetimeMs(int64_t ms) { options_.qrLifetimeMs = ms; }
    void setOfflineCap(std::size_t frames) { options_.offlineCap = frames; }
    // Ends the device's realtime link as a broken connection ends (no close frame); what is
    // sent to it from then on is kept for it. False when it has no link.
    bool dropLink(const QString& userId, const QString& deviceId);
    // Faults of the moments routes for tests: delays of every heart and of every older feed
    // page, and a number of the next hearts or ignored-author updates to refuse (HTTP 500 with
    // a "msg") or of older or first pages to refuse (a non-zero envelope code).
    struct MomentFaults {
        int64_t reactionDelayMs = 0;
        int refuseReactions = 0;
        int refuseIgnoredAuthorUpdates = 0;
        int64_t olderPageDelayMs = 0;
        int refuseOlderPages = 0;
        int refuseFirstPages = 0;
        int64_t firstPageDelayMs = 0;
        // Plain HTTP 503 answers, with no message of the service's own.
        int refuseDeletes = 0;
        int refuseComments = 0;
        int refusePosts = 0;
        int64_t postDelayMs = 0;
        int refuseUploads = 0; // of "/files/upload-url", the moment picture's upload
    };
    MomentFaults& momentFaults() { return momentFaults_; }
    // A moment posted now by that user (as a friend's post arrives, or through the route); its id.
    QString postMoment(const QString& authorId, const QString& text, const QStringList& images = {});
    // Gives the user a profile picture served by the file routes, as an upload and a profile edit would.
    void setProfilePicture(const QString& userId, const QByteArray& png);
    // While set, GET "/users/<id>" answers HTTP 429 with envelope code 429 ("/users/me" is not touched).
    void setUserLookupsLimited(bool limited) { userLookupsLimited_ = limited; }
    // The next POST "/qr/resolve" answers with a service error.
    void failNextQrResolve() { failNextQrResolve_ = true; }
    // A new account signed in without the code road (a test's other device or process); its
    // user id and access token.
    std::pair<QString, QString> addSignedInAccount(const QString& phone, const QString& nickname);
    // The direct conversation of two users, made when they have none.
    QString directChat(const QString& a, const QString& b);
    // A text message the user sends now from another device of theirs, stored and fanned out;
    // its id.
    QString postText(const QString& senderId, const QString& chatId, const QString& text);
    // The highest "message.cursor_ack" position the device has sent (0 before any).
    int64_t cursorPosition(const QString& userId, const QString& deviceId) const;
    // Pushes a service event ("notify.signal", "message.recall", …) to every device of the users.
    void inject(const QStringList& userIds, const std::string& event, Json payload, const Json& fields = Json::object());

private:
    bool failNextQrResolve_ = false;
    bool userLookupsLimited_ = false;
    struct Caller {
        QString userId;
        QString deviceId;
    };
    using AuthedHandler = std::function<FakeResponse(const Caller&, const RecordedRequest&)>;
    struct Link;

    // Routing and guards.
    void on(const QByteArray& method, const QString& path, AuthedHandler handler);
    void onPublic(const QByteArray& method, const QString& path, FakeChatService::Handler handler);
    std::optional<Caller> caller(const RecordedRequest& r);
    std::optional<QString> userForToken(const std::string& token) const;
    void changed();

    // Accounts and people.
    void installAuthRoutes();
    void installUserRoutes();
    void installFriendRoutes();
    // "notify.signal" of the type about entityId to every device of the users.
    void pushSignal(const QStringList& userIds, const char* type, const QString& entityId);
    void installDeviceRoutes();
    void installFileRoutes();
    void installAgentRoutes();
    void installAgentRemovalRoutes();
    void installCloudAgentRoutes();
    void installPresenceRoutes();
    bool presenceDemoOnline(const QString& userId) const;
    Json cloudAgentRecord(const Json& agent) const;
    // An agent image's instance pairs once it runs: its agent account, owner friendship and chat.
    void pairImageInstance(Json& image);
    // For an agent account's action: none to carry on, else the service's answer (asked or refused).
    std::optional<FakeResponse> gateAgentAction(const QString& agentUserId, const std::string& operation,
                                                const std::string& label, std::function<Json()> carryOut);
    // The handler behind the owner's gate for an agent account's operation; label names the
    // action's target on the owner's card. Other callers reach the handler directly.
    AuthedHandler gatedForAgents(std::string operation, std::function<std::string(const RecordedRequest&)> label,
                                 AuthedHandler handler);
    void postPermissionResult(const QString& chatId, const Json& metadata, const std::string& text);
    // The demo agent, made when a demo service is first asked for it.
    void seedDemoAgent();
    // The record of GET "/agents/{id}" as the agent's owner reads it.
    Json agentManagementRecord(const Json& agent) const;
    void seedAgentManagementDemo(Json& agent);
    void installMomentRoutes();
    // More than a page of moments from Ada, Ben, Cleo and the demo agent, with comments and hearts.
    void seedMomentsDemo();
    Json momentRow(const Json& moment, const QString& viewer) const;
    Json commentRow(const Json& moment, const Json& comment) const;
    void installSignInRoutes();
    void installShellRoutes();
    void seedShellDemo();
    // A stranger's pending request to Ada with a greeting, and one from a user she blocked.
    void seedFriendsDemo();
    void seedContactsDemo();
    void seedManyFriends(const QString& owner, int count);
    void seedProfileDemo();
    // Ada's phone as a second device of hers, last seen an hour ago, for the device pages.
    void seedSettingsDemo();
    // DELETE "/users/me": the account, its sessions and devices go; its id answers 404.
    FakeResponse deleteAccount(const QString& userId);
    FakeResponse sendCode(const RecordedRequest& r, const char* key);
    FakeResponse verifyCode(const RecordedRequest& r, const char* key);
    Json issueSession(const QString& userId);
    QString createUser(const QString& phone, const QString& email, const QString& nickname);
    Json& user(const QString& id);
    bool userExists(const QString& id) const;
    Json publicUser(const QString& id) const;
    Json ownUser(const QString& id) const;
    Json friendRow(const QString& owner, const QString& other) const;
    bool areFriends(const QString& a, const QString& b) const;
    void befriend(const QString& a, const QString& b);
    void noteDevice(const QString& userId, const QString& deviceId, const Json& fields = Json::object());

    // Conversations.
    void installConversationRoutes();
    void installGroupRoutes();
    void installGroupsRoutes();
    void seedGroupsDemo();
    // The version record of each platform and the update files (app updates).
    void installUpdateRoutes();
    QString createConversation(const QString& type, const QString& creator, const QStringList& members,
                               const QString& title);
    Json* conversation(const QString& id);
    const Json* conversation(const QString& id) const;
    bool isParticipant(const Json& conv, const QString& userId) const;
    QStringList participantIds(const Json& conv) const;
    Json conversationFor(const Json& conv, const QString& viewer) const;
    // Resolves the conversation of a path for a caller: the conversation, or the refusal.
    std::variant<Json*, FakeResponse> memberConversation(const RecordedRequest& r, const Caller& c, int segment);
    void touch(Json& conv);
    void announceMetadata(const Json& conv);

    // Realtime.
    void accept(FakeWsConnection& ws);
    void onClientFrames(FakeWsConnection* ws);
    void handleConnect(Link& link, const Json& frame);
    void handleFrame(Link& link, Json& frame);
    void handleSend(Link& link, Json frame);
    void handleRecall(Link& link, Json frame);
    void handleRelay(Link& link, Json frame, bool queueOffline);
    void handleHistoryTransit(Link& link, Json& frame);
    void handlePresence(Link& link, const Json& frame, bool subscribe);
    void handleOfflineAck(Link& link, const Json& frame);
    void handleCursorAck(Link& link, const Json& frame);
    // Keeps a frame for the device (numbered in its stream in the cursor scheme); the frame as kept.
    const Json& keepFor(const QString& userId, const QString& deviceId, Json frame);
    // The cursor scheme's redelivery at a connection: what lies past the acknowledged position.
    void redeliverKept(Link& link);
    void sendNextBatch(Link& link);
    void sendError(Link& link, const Json& frame, const std::string& code, const std::string& reason);
    Json stamped(const Link& from, Json frame, const Json& conv) const;
    // Delivers to every device of the users but the sender's own; offline ones queue it.
    void fanOut(const Json& frame, const QStringList& users, const Caller& from, bool queueOffline,
                bool includeOrigin = false);
    void deliver(const QString& userId, const QString& deviceId, Json frame, bool queueOffline);
    Link* liveLink(const QString& userId, const QString& deviceId);
    void setOnline(const QString& userId, bool online);
    Json presenceOf(const QString& userId) const;
    void seedHistory(const QString& userId, const QString& deviceId);

    // State.
    void seedDemo();
    void seedHistoryTour();
    void installTranscriptDemo();
    void installRoomDemo();
    void installMediaDemo();
    void installConversationToolsRoutes();
    void upgradeDemoZandelLinks();
    // The legal documents of the public site, per language.
    void installLegalPages();
    // Ben's published keys, unless he has some already.
    void seedDemoPeerKeys(const QString& ben);
    void installWritingAidsDemo();
    void installForwardingDemo();
    // The demo agent's reply marker for an answer its owner sent to one of its questions.
    void answerDemoAsk(const QString& chatId, const Json& sent);
    void answerDemoCommand(const QString& chatId, const Json& sent);
    // The demo agent's text in its direct chat with its owner: stored, then fanned out live.
    void sendAsDemoAgent(Json& conv, const QString& chatId, const QString& agent, const QString& owner, const std::string& text);
    void load();
    QString nextId(const char* prefix);
    QString filesDir() const;
    // Keeps the bytes as a served file ("serve": "slow" or "cut" changes how it is answered) and
    // gives its path under "/files".
    std::string storeDemoFile(const QString& name, const std::string& mime, const QByteArray& bytes, const QString& idSuffix,
                              const std::string& serve = {});

    FakeChatService& fake_;
    LocalServiceOptions options_;
    FakeKeyDirectory keys_;
    Json state_;
    std::map<QString, QString> codes_;           // who -> last code issued (kept for tests)
    std::map<QString, int64_t> codeSentAt_;
    std::map<FakeWsConnection*, std::unique_ptr<Link>> links_;
    std::map<QString, QSet<QString>> subscribers_; // user id -> users watching their presence
    std::unique_ptr<QTemporaryDir> tempFiles_;
    TimerHandle saveTimer_;
    TimerHandle presenceDemoTimer_;
    // Agent actions waiting for the owner's decision, by request id.
    struct GatedAgentAction {
        QString agentId;
        std::string operation;
        QString chatId;
        std::function<Json()> carryOut;
    };
    std::map<QString, GatedAgentAction> gatedActions_;
    MomentFaults momentFaults_;
};

} // namespace testsupport
