#pragma once
// The channel's own words to the owner: each scope is greeted once, and while the owner is
// away a session they keep reaching by quoting, or one just started for them, is offered a
// pipe of its own on a card.

#include "app/features/local_agents/logic/machine_channel/machine_channel_pipes.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class MachineChannelController;
class MachineProjectHistory;
class PreferenceStore;
class SessionPresence;
struct MachineDecision;

struct MachineGreetingsDeps {
    MachineLifeline lifeline;
    // Where the per-scope greeting and pipe-prompt flags live; none: every flag counts as set.
    std::shared_ptr<PreferenceStore> prefs;
    // Both outlive this.
    MachineProjectHistory* projects = nullptr;
    const SessionPresence* presence = nullptr;
    std::function<std::shared_ptr<MachineScopeAgent>(const QString& scope)> agentOf;
    // Returns once no main agent of the scope is being set up.
    std::function<Task<void>(QString scope)> mainAgentSettled;
    std::function<bool()> away;
    std::function<Task<QList<MachinePipe>>(QString scope)> pipesOf;
    std::function<Task<PipeCreateOutcome>(QString scope, QString label, QString displayName)> mintPipe;
    std::function<Task<bool>(QString pipeAgentId, QString sessionId)> bindFromRemote;
    std::function<Task<WakeOutcome>(QString folder, QString task, std::function<void(int)> onExit)> createSessionIn;
};

inline constexpr const char* kMachineGreetedKey = "machine_channel_greeted";
inline constexpr const char* kMachinePipePromptDeclinedKey = "machine_channel_pipe_prompt_declined";
// The preference key of a per-scope flag: the bare key for the default scope, else key + "_" + scope.
QString machineScopedPreferenceKey(const QString& key, const QString& scope);

class MachineGreetings {
public:
    static constexpr int64_t kSuggestWindowMs = 600'000;

    explicit MachineGreetings(MachineGreetingsDeps deps);

    Task<void> greetOnce(QString scope);
    bool alreadyGreeted(const QString& scope) const;
    // The owner quoted a session's message in the scope's conversation.
    void onSessionAddressed(const QString& scope, const QString& sessionId);
    // The owner asked for a new session in a project folder.
    Task<bool> createFromOwner(QString scope, QString folder, QString task);
    // A session registered: offer a pipe when the owner just started it.
    void onSessionRegistered(const QString& sessionId, const QString& cwd, const QString& scope);
    // The scope's identity was deleted.
    void forgetScope(const QString& scope);

private:
    Task<bool> postPipeSuggest(QString scope, QString sessionId, QString question, bool skipDeclineBookkeeping);
    Task<void> onPipeSuggestDecision(MachineDecision decision, QString scope, QString sessionId);
    QString sessionLabelOf(const QString& sessionId) const;
    std::shared_ptr<MachineChannelLink> linkOf(const QString& scope) const;

    MachineGreetingsDeps deps_;
    struct PipeSuggestion {
        int64_t atMs = 0;
        int count = 0;
        QString sessionId;
    };
    std::map<QString, PipeSuggestion> pipeSuggestions_;
    std::set<QString> pipeSuggestionOpen_;
    struct LastSpawn {
        int64_t atMs = 0;
        QString folder;
        QString scope;
    };
    std::optional<LastSpawn> lastSpawn_;
};
