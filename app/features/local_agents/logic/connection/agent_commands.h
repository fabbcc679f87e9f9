#pragma once
// The owner's slash commands in a local agent's direct chat ("/help", "/new", "/model",
// "/effort", "/timeout", "/stop") and the readers of their arguments.

#include "app/l10n/app_localizations.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

enum class AgentCommandKind { help, newChain, model, effort, timeout, stop };

struct AgentCommand {
    AgentCommandKind kind;
    std::optional<QString> argument; // never empty
};

enum class AgentStopOutcome { nothingRunning, stopped, unsupported };

inline constexpr int64_t kTurnTimeoutDefaultSeconds = 600;
inline constexpr int64_t kTurnTimeoutMinSeconds = 180;
inline constexpr int64_t kTurnTimeoutMaxSeconds = 1800;

const QStringList& defaultEffortLevels();

// Mentions in front are dropped and the command word is read in any case; "/new" and "/stop"
// followed by words are no command but an ordinary message.
std::optional<AgentCommand> parseAgentCommand(const QString& text);

bool isResetArgument(const QString& argument);
// A number of 1 to 9 digits with an optional unit (minutes without one); 0 gives none.
std::optional<int64_t> parseTimeoutArgument(const QString& argument);
bool isTimeoutInRange(int64_t seconds);
// The level as the host's list (or the default list) spells it.
std::optional<QString> normalizeEffort(const QString& argument, const QStringList& levels);
QStringList effortCardOptions(const QStringList& levels);

QString formatTurnTimeout(const AppLocalizations& l, int64_t seconds);
QString renderTimeoutOutOfRange(const AppLocalizations& l, int64_t seconds);
QString renderTimeoutRejected(const AppLocalizations& l, const QString& argument);
QString renderTimeoutSet(const AppLocalizations& l, std::optional<int64_t> seconds);
QString renderEffortRejected(const AppLocalizations& l, const QString& argument, const QStringList& levels);
QString renderEffortSet(const AppLocalizations& l, const std::optional<QString>& effort);
QString renderModelRejected(const AppLocalizations& l, const QString& detail, const std::optional<QString>& previous);
QString renderModelStatus(const AppLocalizations& l, const std::optional<QString>& model);
