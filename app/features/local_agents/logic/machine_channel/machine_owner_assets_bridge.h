#pragma once
// The machine channel's reach into the owner's own account and data, for the transcript and
// prompt requests that the owner approves: conversation titles through the owner's REST client
// and the owner's local message database.
//
//   MachineOwnerAssetsBridge bridge = MachineOwnerAssetsBridge::overRest(api, [&] { return db; }, [&] { return me; });
//   std::optional<QString> title = co_await bridge.conversationTitle("cnv_42");

#include "app/features/local_agents/logic/machine_channel/machine_prompt_mirrors.h"
#include "platform/async/task.h"

#include <QList>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ApiClient;
class Database;

struct MachineOwnerAssetsBridge {
    // None for a conversation the owner's account does not know; other failures raise.
    std::function<Task<std::optional<QString>>(QString conversation)> conversationTitle;
    // The owner's local message database; none while signed out.
    std::function<std::shared_ptr<Database>()> database;
    // The owner's agent behaviours, then group descriptions, as the service has them now.
    std::function<Task<QList<OwnerPromptAsset>>()> listPromptAssets;
    std::function<Task<void>(OwnerPromptKind kind, QString id, QString text)> writePrompt;

    // Titles from GET /conversations/{id}, else the other participant's nickname from
    // GET /users/{id}, else that participant's id, else the conversation id.
    static MachineOwnerAssetsBridge overRest(std::shared_ptr<ApiClient> api, std::function<std::shared_ptr<Database>()> database,
                                             std::function<QString()> selfId);
};
