/*
 * Derives the settled questions of one chat from its messages, without storing anything of its
 * own. A single pass collects who asked what and applies the reply markers it meets. The provider
 * watches both the user id and the messages, so a change of either recomputes the whole map.
 */
#include "app/features/chat/logic/asks/agent_ask_resolution_provider.h"

#include "app/core/models/agent_ask.h"
#include "app/core/providers/auth_provider.h"
#include "app/features/chat/logic/messages/message_notifier.h"

#include <QHash>

namespace {

AgentAskResolutions resolutionsIn(const QList<Message>& items, const QString& ownUserId)
{
    AgentAskResolutions answers;
    // Without this, a message with an empty sender would equal the empty user id and count as the
    // user's own.
    if (ownUserId.isEmpty()) return answers;
    // Question id -> the agent that asked it; that agent settles its own question with its
    // reply marker, the signed-in user may too (from another device). Nobody else can.
    QHash<QString, QString> askers;
    // The order of items matters: an agent's reply counts only if its question came earlier in the
    // pass, and a later reply overwrites an earlier one.
    for (const Message& message : items) {
        for (const Fragment& fragment : message.fragments) {
            const Json j = fragment.toJson();
            const Json* text = json::find(j, "text");
            if (!text || !text->is_string()) continue;
            const QString value = json::toQString(text->get<std::string>());
            // A cheap test that spares ordinary text the two marker parsers.
            if (!value.contains(QLatin1String("[halvorn:ask"))) continue;
            // The first sender to use an ask id stays its asker, so a later message repeating the
            // id cannot take over the question.
            if (std::optional<AskMarker> ask = parseAskMarker(value); ask && !message.senderId.isEmpty() && !askers.contains(ask->id))
                askers.insert(ask->id, message.senderId);
            std::optional<AskReplyMarker> reply = parseAskReplyMarker(value);
            if (!reply) continue;
            const bool fromAsker = !message.senderId.isEmpty() && askers.value(reply->id) == message.senderId;
            if (message.senderId == ownUserId || fromAsker) answers.insert(reply->id, reply->outcome);
        }
    }
    return answers;
}

} // namespace

const ProviderFamily<AgentAskResolutions, QString> agentAskResolutionProvider{
    "agentAskResolution",
    [](Ref& ref, const QString& chatId) {
        const QString me = ref.watch(authUserIdProvider);
        return resolutionsIn(ref.watch(messageProvider(chatId)).items, me);
    },
    Lifetime::autoDispose};
