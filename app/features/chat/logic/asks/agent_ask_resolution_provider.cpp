#include "app/features/chat/logic/asks/agent_ask_resolution_provider.h"

#include "app/core/models/agent_ask.h"
#include "app/core/providers/auth_provider.h"
#include "app/features/chat/logic/messages/message_notifier.h"

namespace {

AgentAskResolutions resolutionsIn(const QList<Message>& items, const QString& ownUserId)
{
    AgentAskResolutions answers;
    if (ownUserId.isEmpty()) return answers;
    for (const Message& message : items) {
        if (message.senderId != ownUserId) continue;
        for (const Fragment& fragment : message.fragments) {
            const Json j = fragment.toJson();
            const Json* text = json::find(j, "text");
            if (!text || !text->is_string()) continue;
            const QString value = json::toQString(text->get<std::string>());
            if (!value.contains(QLatin1String("[halvorn:ask"))) continue;
            if (std::optional<AskReplyMarker> reply = parseAskReplyMarker(value)) answers.insert(reply->id, reply->outcome);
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
