/*
 * Carries out the owner's parsed chat commands. run switches on the command kind: without an
 * argument, effort and timeout put up a choice card through runCard, while an argument is checked
 * and applied at once. A changed setting leaves as a modified copy of the current binding through
 * the persist port, and the confirmation is sent after that has finished. A new model first has to
 * pass a probe turn on the host in trySetModel. The class keeps no binding of its own and asks the
 * port for the current one when it needs it.
 */
#include "app/features/local_agents/logic/connection/owner_commands.h"

#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/logic/connection/agent_outbound.h"
#include "app/features/local_agents/logic/connection/ask_registry.h"
#include "app/features/local_agents/logic/connection/connection_log.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"

#include <chrono>

// deps, outbound and asks are held as references, so what they refer to has to outlive this
// object.
OwnerCommands::OwnerCommands(Ports ports) : ports_(std::move(ports)) {}

// Both arguments come by value so that the coroutine frame owns them across each co_await; a
// reference to a caller's temporary could dangle after the first suspension. The card lambdas
// capture this, so the object must stay alive until run has finished.
Task<void> OwnerCommands::run(AgentCommand command, QString chatId)
{
    const AppLocalizations& l = appL10n();
    switch (command.kind) {
    case AgentCommandKind::help: {
        const QString model = binding().model.value_or(l.localAgentFollowsHostDefault());
        const QString effort = binding().effort.value_or(l.localAgentFollowsHostDefault());
        // An unset timeout shows the default with a suffix, which tells it apart from the same
        // number set by hand.
        const QString limit = binding().timeoutSeconds
                                  ? formatTurnTimeout(l, *binding().timeoutSeconds)
                                  : formatTurnTimeout(l, kTurnTimeoutDefaultSeconds) + l.localAgentDefaultSuffix();
        QStringList lines{l.localAgentHelpIntro(), binding().workdir, QString(), l.localAgentHelpYouCanSay(), QString()};
        if (ports_.deps.host->showsNewChainHelp())
            lines << l.localAgentHelpNew();
        lines << l.localAgentHelpModel() << l.localAgentHelpEffort() << l.localAgentHelpTimeout()
              << l.localAgentHelpStop() << l.localAgentHelpHelp() << QString()
              << l.localAgentHelpCurrent(model, effort, limit) << QString() << l.localAgentHelpFooter();
        ports_.outbound.sendText(chatId, lines.join(QLatin1Char('\n')));
        co_return;
    }
    case AgentCommandKind::newChain:
        try {
            // A std::exception ends in the log here, so the command goes on to its reply instead
            // of failing as a whole.
            co_await ports_.transcripts().markBoundary(chatId);
        } catch (const std::exception& e) {
            kConnectionLog.w("the conversation boundary could not be written", e);
        }
        ports_.outbound.sendText(chatId, l.localAgentNewChainDone());
        co_return;
    case AgentCommandKind::model:
        co_await runModelCommand(command.argument, chatId);
        co_return;
    case AgentCommandKind::effort: {
        // Stays empty when the port is not set; the card options, the check and the rejection text
        // all work from this one list.
        QStringList levels;
        if (ports_.deps.effortLevels) levels = co_await ports_.deps.effortLevels(binding().hostId);
        if (!command.argument) {
            const QStringList labels = effortCardOptions(levels);
            // The index counts in the same labels the card shows, hence the copy. Captures of a
            // coroutine lambda live in the closure and not in the coroutine frame; this works
            // because runCard holds the closure in its own parameter and awaits the call to its
            // end.
            auto apply = [this, labels, chatId](int index) -> Task<void> {
                LocalAgentBindingChanges picked;
                picked.effort = labels[index];
                co_await ports_.persist(binding().copyWith(picked));
                ports_.outbound.sendText(chatId, renderEffortSet(appL10n(), labels[index]));
            };
            co_await runCard(chatId, QStringLiteral("/effort"),
                             l.localAgentEffortCardQuestion(binding().effort.value_or(l.localAgentHostDefault())),
                             l.localAgentEffortCardOrigin(), labels, apply, l.localAgentEffortUnchanged());
            co_return;
        }
        // Left empty, this means a reset to the host's default. A word that normalizeEffort does
        // not accept ends the command before anything is saved.
        std::optional<QString> level;
        if (!isResetArgument(*command.argument)) {
            level = normalizeEffort(*command.argument, levels);
            if (!level) {
                ports_.outbound.sendText(chatId, renderEffortRejected(l, *command.argument, levels));
                co_return;
            }
        }
        LocalAgentBindingChanges changes;
        // A reset travels as its own flag, not as an empty effort value.
        if (level)
            changes.effort = level;
        else
            changes.clearEffort = true;
        co_await ports_.persist(binding().copyWith(changes));
        ports_.outbound.sendText(chatId, renderEffortSet(l, level));
        co_return;
    }
    case AgentCommandKind::timeout: {
        if (!command.argument) {
            // Seconds, shown as formatted labels in the same order, so a picked index leads back
            // to its value: index 1 is 600, ten minutes.
            const QList<int64_t> choices{300, 600, 1200};
            QStringList labels;
            for (const int64_t c : choices)
                labels << formatTurnTimeout(l, c);
            QString current = formatTurnTimeout(l, ports_.turnTimeoutSeconds());
            if (!binding().timeoutSeconds)
                current += l.localAgentDefaultSuffix();
            auto apply = [this, choices, chatId](int index) -> Task<void> {
                LocalAgentBindingChanges picked;
                picked.timeoutSeconds = static_cast<int>(choices[index]);
                co_await ports_.persist(binding().copyWith(picked));
                ports_.outbound.sendText(chatId, renderTimeoutSet(appL10n(), choices[index]));
            };
            co_await runCard(chatId, QStringLiteral("/timeout"), l.localAgentTimeoutCardQuestion(current),
                             l.localAgentTimeoutCardOrigin(), labels, apply, l.localAgentTimeoutUnchanged());
            co_return;
        }
        std::optional<int64_t> seconds;
        if (!isResetArgument(*command.argument)) {
            seconds = parseTimeoutArgument(*command.argument);
            if (!seconds) {
                ports_.outbound.sendText(chatId, renderTimeoutRejected(l, *command.argument));
                co_return;
            }
            // The range check has to stay ahead of the static_cast to int below, which would
            // otherwise narrow an unchecked 64-bit number.
            if (!isTimeoutInRange(*seconds)) {
                ports_.outbound.sendText(chatId, renderTimeoutOutOfRange(l, *seconds));
                co_return;
            }
        }
        LocalAgentBindingChanges changes;
        if (seconds)
            changes.timeoutSeconds = static_cast<int>(*seconds);
        else
            changes.clearTimeout = true;
        co_await ports_.persist(binding().copyWith(changes));
        ports_.outbound.sendText(chatId, renderTimeoutSet(l, seconds));
        co_return;
    }
    case AgentCommandKind::stop:
        // No reply is sent from here, and the outcome that stop returns is not used.
        co_await ports_.stop(chatId);
        co_return;
    }
}

// Puts up the card and waits for the answer. A picked option is handed to apply, which saves it
// and sends its own confirmation; without a pick, one text goes out: the busy notice naming the
// command, or the unchanged text.
Task<void> OwnerCommands::runCard(QString chatId, QString command, QString question, QString origin,
                                         QStringList labels, std::function<Task<void>(int)> apply, QString unchanged)
{
    QList<AskOption> options;
    for (const QString& label : labels)
        options << AskOption{label, false};
    const std::optional<QString> cardOrigin = origin;
    const AskAnswer answer = co_await ports_.asks.askChoice(options, cardOrigin, question);
    if (answer.index) {
        co_await apply(*answer.index);
        co_return;
    }
    ports_.outbound.sendText(chatId, answer.busy ? appL10n().localAgentCardBusy(command) : unchanged);
}

Task<void> OwnerCommands::runModelCommand(std::optional<QString> argument, QString chatId)
{
    const AppLocalizations& l = appL10n();
    if (!argument) {
        ports_.outbound.sendText(chatId, renderModelStatus(l, binding().model));
        co_return;
    }
    if (isResetArgument(*argument)) {
        // The empty model takes the clearing path of trySetModel, which has no failure text to
        // return, so the result is not looked at.
        co_await trySetModel(std::nullopt);
        ports_.outbound.sendText(chatId, l.localAgentModelResetDone());
        co_return;
    }
    // Copied before the probe, because the rejection text names the model that was set when the
    // command came in.
    const std::optional<QString> previous = binding().model;
    const std::optional<QString> failure = co_await trySetModel(*argument);
    ports_.outbound.sendText(chatId, failure ? renderModelRejected(l, *failure, previous) : l.localAgentModelSet(*argument));
}

// An empty result means the model was adopted or cleared. A failure can carry an empty string when
// the host gives no detail, so callers must test the optional itself and not its text.
Task<std::optional<QString>> OwnerCommands::trySetModel(std::optional<QString> model)
{
    const QString m = model.value_or(QString()).trimmed();
    if (m.isEmpty()) {
        LocalAgentBindingChanges cleared;
        cleared.clearModel = true;
        co_await ports_.persist(binding().copyWith(cleared));
        co_return std::nullopt;
    }
    HostRunRequest request;
    request.cwd = binding().workdir;
    request.workspaceRoot = binding().workspaceRoot;
    request.agentId = binding().agentId;
    request.agentName = binding().nickname;
    request.prompt = QStringLiteral("Reply with the single word: ok");
    request.timeout = std::chrono::seconds(ports_.turnTimeoutSeconds());
    request.hostProfile = binding().hostProfile;
    request.conversationId = binding().conversationId;
    if (ports_.deps.declaredRunCommand)
        request.runCommand = co_await ports_.deps.declaredRunCommand(binding().hostId);
    // Stays false unless the port is set and also says yes.
    request.allowOwnerCapabilities = ports_.deps.ownerCapabilitiesAllowed && ports_.deps.ownerCapabilitiesAllowed();
    request.model = m;
    HostTurn turn;
    // The try block covers the host run alone, so an exception from persist is not reported as a
    // rejected model.
    try {
        turn = co_await ports_.deps.host->run(request);
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
    if (turn.failed())
        co_return turn.detail.value_or(QString());
    LocalAgentBindingChanges chosen;
    chosen.model = m;
    // The binding is read again after the probe, so changes saved while it ran are kept and just
    // the model is replaced.
    co_await ports_.persist(binding().copyWith(chosen));
    co_return std::nullopt;
}
