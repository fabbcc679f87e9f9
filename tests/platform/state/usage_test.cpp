// The application's way of declaring and using providers, as the header shows it.
#include "platform/state/state.h"

#include <gtest/gtest.h>

namespace {

struct AuthState {
    bool signedIn = false;
    QString userId;
    bool operator==(const AuthState&) const = default;
};

class AuthNotifier : public StateNotifier<AuthState> {
public:
    AuthNotifier() : StateNotifier(AuthState{}) {}
    void signedIn(QString id) { setState({true, std::move(id)}); }
};

struct MessageState {
    QStringList texts;
    bool operator==(const MessageState&) const = default;
};

class MessageNotifier : public StateNotifier<MessageState> {
public:
    // Keeps its own copy of the Ref, because sendText needs it long after the factory call that
    // passed it in.
    MessageNotifier(Ref& ref, const QString& chatId) : StateNotifier(MessageState{}), ref_(ref), chatId_(chatId) {}
    void sendText(const QString& text)
    {
        // read takes the user id at the moment of sending. A new list is built and set as a whole,
        // so the change goes through setState.
        setState({state().texts + QStringList{ref_.read(userIdProvider) + "@" + chatId_ + ": " + text}});
    }
    static const Provider<QString> userIdProvider;

private:
    Ref ref_;
    QString chatId_;
};

inline const auto authProvider = NotifierProvider<AuthNotifier>("auth");
const Provider<QString> MessageNotifier::userIdProvider{"userId", [](Ref& ref) { return ref.watch(authProvider).userId; }};
// No factory is given: members are built through the constructor that takes the Ref and the
// argument, here the chat id.
inline const NotifierProviderFamily<MessageNotifier, QString> messageProvider{"message"};
inline const Provider<int> chatBadgeProvider{"chatBadge", [](Ref& ref) {
    return int(ref.watch(messageProvider("c1")).texts.size());
}};

} // namespace

TEST(StateUsage, ProvidersReadLikeTheApplicationCode)
{
    ProviderContainer scope;
    std::vector<int> badges;
    // The immediate call records 0 for the empty chat. The message to "c1" adds 1, and the one to
    // "c2" adds nothing, because the badge watches "c1" alone.
    ProviderSubscription badge = scope.listen(chatBadgeProvider, [&](const int& n) { badges.push_back(n); }, true);
    scope.read(authProvider.notifier)->signedIn("u1");
    EXPECT_TRUE(scope.read(authProvider).signedIn);
    scope.read(messageProvider("c1").notifier)->sendText("hi");
    scope.read(messageProvider("c2").notifier)->sendText("other chat");
    EXPECT_EQ(scope.read(messageProvider("c1")).texts, QStringList{"u1@c1: hi"});
    EXPECT_EQ(badges, (std::vector<int>{0, 1}));
}
