#pragma once
// The user's quick phrases (slash commands for agents and free phrases), stored per user,
// seeded once with the defaults, and which of them a conversation shows.
//
//   auto phrases = scope.read(quickCommandsProvider.notifier);
//   phrases->seedIfNeeded(defaultQuickCommandSeeds(l10n));
//   QList<QuickCommand> shown = visibleQuickCommands(scope.read(quickCommandsProvider), key, peerIsAgent);

#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

enum class QuickCommandScope { all, agents, conversation };

struct QuickCommand {
    QString id;
    QString name;
    std::optional<QString> content;
    QuickCommandScope scope = QuickCommandScope::all;
    std::optional<QString> conversationKey;

    // The content when it is not blank, else the name.
    QString effectiveText() const;
    Json toJson() const;
    // None when "id" or "name" is missing or empty.
    static std::optional<QuickCommand> fromJson(const Json& j);
    bool operator==(const QuickCommand&) const = default;
};

inline const QString kQuickCommandsPrefsKey = QStringLiteral("chat_quick_commands_v1");
inline const QString kQuickCommandsSeededKey = QStringLiteral("chat_quick_commands_seeded_v1");

using QuickCommandSeed = std::pair<QString, std::optional<QString>>;

class QuickCommandsNotifier : public StateNotifier<QList<QuickCommand>> {
public:
    QuickCommandsNotifier(Ref& ref, QString userId);

    QString prefsKey() const;
    QString seededKey() const;
    // Once: takes over the older shared store, then reads the user's list.
    void ensureLoaded();
    void seedIfNeeded(const QList<QuickCommandSeed>& defaults);
    void add(const QString& name, const std::optional<QString>& content = std::nullopt,
             QuickCommandScope scope = QuickCommandScope::all, const std::optional<QString>& conversationKey = std::nullopt);
    void update(const QString& id, const QString& name, const std::optional<QString>& content, QuickCommandScope scope,
                const std::optional<QString>& conversationKey);
    void remove(const QString& id);
    void reorder(int from, int to);

private:
    void migrateLegacyIfNeeded();
    void persist();

    QString userId_;
    bool loaded_ = false;
};

extern const NotifierProvider<QuickCommandsNotifier> quickCommandsProvider;

QList<QuickCommand> visibleQuickCommands(const QList<QuickCommand>& all, const std::optional<QString>& conversationKey,
                                         bool agentConversation);
// Where in the full list the dragged visible command goes (-1: nowhere); newIndex is its
// place among the visible rest.
int quickCommandReorderTarget(const QList<QuickCommand>& all, int newIndex, int oldIndex, const QList<QuickCommand>& visible);
