/*
 * Puts interactive cards into transcript rows whose message text parses as an ask, and keeps them
 * current. A binding owned by the view hands it a factory that decides per message whether to
 * build a card. New resolutions go straight to the cards already made, while changes to the chat
 * list, the user or a sender's profile lead to the factory being set again, if they alter a key
 * summing up what the decision rests on.
 */
#include "app/features/chat/presentation/transcript/transcript_ask_cards.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/known_user_profile.h"
#include "app/core/providers/user_cache.h"
#include "app/features/chat/logic/asks/agent_ask_answer.h"
#include "app/features/chat/logic/asks/agent_ask_card_enabled.h"
#include "app/features/chat/logic/asks/agent_ask_resolution_provider.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "app/features/chat/presentation/ask_card/agent_ask_card.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"

#include <QObject>
#include <QPointer>
#include <QSet>

namespace {

// Lives as a child of the view: the subscriptions that keep the cards current.
class TranscriptAskCardsBinding : public QObject {
public:
    TranscriptAskCardsBinding(ProviderContainer& scope, TranscriptView* view, QString chatId)
        : QObject(view), scope_(scope), view_(view), chatId_(std::move(chatId))
    {
        view_->setEmbedFactory([this](const Message& m, QWidget* parent) { return cardFor(m, parent); });
        // The baseline for recheck(): a notification that leaves the key as it was changes
        // nothing.
        gate_ = gateKey();
        subs_.push_back(scope_.listen(agentAskResolutionProvider(chatId_), [this](const AgentAskResolutions& answers) { settle(answers); }));
        // Whether a card may show depends on the conversation list and the sender's profile,
        // which may arrive after the rows: ask again when they change.
        subs_.push_back(scope_.listen(chatListProvider, [this](const ChatListState&) { recheck(); }));
        subs_.push_back(scope_.listen(authUserIdProvider, [this](const QString&) { recheck(); }));
    }

private:
    QWidget* cardFor(const Message& m, QWidget* parent)
    {
        const QString me = scope_.read(authUserIdProvider);
        // Comes before the check because a card refused now may be allowed once the sender's
        // profile arrives, and only a watched sender triggers that second look.
        watchSender(m.senderId);
        if (!agentAskCardEnabled(scope_, m, !me.isEmpty() && m.senderId == me)) return nullptr;
        std::optional<AskCardContent> content = parseAskCard(textOf(m));
        if (!content) return nullptr;
        const AgentAskResolutions answers = scope_.read(agentAskResolutionProvider(chatId_));
        AgentAskCardInputs inputs;
        inputs.content = *content;
        inputs.sentAtMs = m.emittedAt;
        // Covers an ask answered before its card was made; settle() covers cards that already
        // exist.
        if (answers.contains(content->marker.id)) inputs.resolvedOutcome = answers.value(content->marker.id);
        ProviderContainer* scope = &scope_;
        // The message is copied because the answer comes long after this call, and the container
        // must outlive the card.
        inputs.answer = [scope, m](QString answer) { return sendAgentAskAnswer(*scope, m, std::move(answer)); };
        inputs.desktop = true;
        auto* card = new AgentAskCard(std::move(inputs), parent);
        card->setObjectName(QStringLiteral("ask-card-") + content->marker.id);
        card->setProperty("askId", content->marker.id);
        cards_.append(card);
        return card;
    }

    void settle(const AgentAskResolutions& answers)
    {
        for (auto it = cards_.begin(); it != cards_.end();) {
            if (!*it) {
                // A destroyed card leaves a null pointer behind, which is dropped here during the
                // walk.
                it = cards_.erase(it);
                continue;
            }
            const QString id = (*it)->property("askId").toString();
            if (answers.contains(id)) (*it)->setResolvedOutcome(answers.value(id));
            ++it;
        }
    }

    void watchSender(const QString& userId)
    {
        if (userId.isEmpty() || watched_.contains(userId)) return;
        // One subscription per sender, kept as long as the binding; the set also feeds gateKey().
        watched_.insert(userId);
        subs_.push_back(scope_.listen(userProfileProvider(userId), [this](const AsyncValue<UserProfile>&) { recheck(); }));
    }

    // What decides whether cards may show; the cards are made again only when it changes.
    QString gateKey()
    {
        const QString me = scope_.read(authUserIdProvider);
        QString key = me;
        for (const Chat& chat : scope_.read(chatListProvider).items)
            if (chat.id == chatId_) key += QStringLiteral("|listed:") + chat.type;
        QStringList senders(watched_.begin(), watched_.end());
        // QSet has no fixed order, so without sorting the same senders could give different keys.
        senders.sort();
        for (const QString& id : senders) {
            const std::optional<UserProfile> p = knownUserProfile(scope_, id);
            // For user a in a listed chat of type group with own agent u1 the key is
            // "a|listed:group|u1:own". It changes when the chat gets listed, the user changes or a
            // profile shows the agent to be the user's own.
            key += QStringLiteral("|") + id + (p && p->isMyAgent(me) ? QStringLiteral(":own") : QString());
        }
        return key;
    }

    void recheck()
    {
        const QString key = gateKey();
        if (key == gate_) return;
        gate_ = key;
        // The same function as before; setting it again is what has the cards decided anew.
        if (view_) view_->setEmbedFactory([this](const Message& m, QWidget* parent) { return cardFor(m, parent); });
    }

    ProviderContainer& scope_;
    QPointer<TranscriptView> view_;
    QString chatId_;
    QList<QPointer<AgentAskCard>> cards_;
    QSet<QString> watched_;
    QString gate_;
    // Declared last, so it is destroyed first, before the members its callbacks use.
    std::vector<ProviderSubscription> subs_;
};

} // namespace

void bindTranscriptAskCards(ProviderContainer& scope, TranscriptView* view, const QString& chatId)
{
    // The view owns the binding as its QObject parent. The binding keeps a reference to scope,
    // which must therefore outlive the view.
    new TranscriptAskCardsBinding(scope, view, chatId);
}
