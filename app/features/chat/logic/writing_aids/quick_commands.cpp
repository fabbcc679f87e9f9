/*
 * Keeps one user's quick phrases as a JSON array in the preference store and works out which of
 * them a conversation shows. Each edit loads the list first, builds a changed copy, sets it as the
 * new state and then writes the whole list back. The first load may also move an older list,
 * shared by all users, under the user's own keys. Filtering for a conversation keeps the list
 * order, and a drop position in that filtered view has to be translated into a full-list index
 * before it is given to the reordering method.
 */
#include "app/features/chat/logic/writing_aids/quick_commands.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/ids/ids.h"
#include "platform/prefs/preference_store.h"

#include <algorithm>

namespace {

// An absent member, one of another type and an empty string all come back as none, so callers have
// a single case to handle.
std::optional<QString> quickCommandText(const Json& j, const char* key)
{
    if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
    const QString text = QString::fromStdString(j[key].get<std::string>());
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Blank text becomes none, but text that has something in it is returned untrimmed, with its outer
// spaces kept.
std::optional<QString> quickCommandContent(const std::optional<QString>& content)
{
    if (!content || content->trimmed().isEmpty()) return std::nullopt;
    return content;
}

// Throws on malformed JSON and on anything but an array, so callers must catch. Single bad
// elements do not fail the list: those that are not objects, or lack an id or a name, are dropped.
QList<QuickCommand> quickCommandsFromText(const QString& text)
{
    QList<QuickCommand> out;
    const Json decoded = Json::parse(text.toStdString());
    if (!decoded.is_array()) throw std::runtime_error("not a list");
    for (const Json& element : decoded)
        if (element.is_object())
            if (auto command = QuickCommand::fromJson(element)) out.push_back(*command);
    return out;
}

} // namespace

QString QuickCommand::effectiveText() const
{
    return content && !content->trimmed().isEmpty() ? *content : name;
}

// Writes only what differs from the defaults: scope "all" gets no "scope" member, which fromJson
// reads back as "all". The conversation key is written only for a conversation phrase.
Json QuickCommand::toJson() const
{
    Json j{{"id", id.toStdString()}, {"name", name.toStdString()}};
    if (content && !content->isEmpty()) j["content"] = content->toStdString();
    if (scope == QuickCommandScope::agents) j["scope"] = "agents";
    if (scope == QuickCommandScope::conversation) {
        j["scope"] = "conversation";
        if (conversationKey && !conversationKey->isEmpty()) j["conv"] = conversationKey->toStdString();
    }
    return j;
}

std::optional<QuickCommand> QuickCommand::fromJson(const Json& j)
{
    QuickCommand c;
    const auto id = quickCommandText(j, "id");
    const auto name = quickCommandText(j, "name");
    if (!id || !name) return std::nullopt;
    c.id = *id;
    c.name = *name;
    c.content = quickCommandText(j, "content");
    const QString scope = quickCommandText(j, "scope").value_or(QString());
    // An absent or unknown scope word reads as "all".
    c.scope = scope == QLatin1String("agents")         ? QuickCommandScope::agents
              : scope == QLatin1String("conversation") ? QuickCommandScope::conversation
                                                       : QuickCommandScope::all;
    c.conversationKey = quickCommandText(j, "conv");
    // A conversation phrase without its key could match no conversation, so it widens to "all".
    // The next line then drops a key that any other scope carries. Together they keep the rule
    // that a key is present exactly when the scope is conversation: {"scope":"conversation"}
    // without "conv" loads as "all" with no key.
    if (c.scope == QuickCommandScope::conversation && !c.conversationKey) c.scope = QuickCommandScope::all;
    if (c.scope != QuickCommandScope::conversation) c.conversationKey.reset();
    return c;
}

QuickCommandsNotifier::QuickCommandsNotifier(Ref&, QString userId) : StateNotifier(QList<QuickCommand>{}), userId_(std::move(userId)) {}

// For a user id "u1" this gives "chat_quick_commands_v1_u1"; the bare constant without a suffix is
// the older shared key.
QString QuickCommandsNotifier::prefsKey() const
{
    return kQuickCommandsPrefsKey + QLatin1Char('_') + userId_;
}

QString QuickCommandsNotifier::seededKey() const
{
    return kQuickCommandsSeededKey + QLatin1Char('_') + userId_;
}

void QuickCommandsNotifier::ensureLoaded()
{
    if (loaded_) return;
    // Set before any work, so a nested or later call does not load again and overwrite edits made
    // since.
    loaded_ = true;
    if (userId_.isEmpty()) return;
    // Has to run before the read below, which then finds the migrated list under the user's own
    // key.
    migrateLegacyIfNeeded();
    try {
        const std::optional<QString> stored = ref().read(preferenceStoreProvider)->getString(prefsKey());
        if (stored && !stored->isEmpty()) setState(quickCommandsFromText(*stored));
    } catch (const std::exception&) {
        // An unreadable list leaves the state as it was.
    }
}

// Moves the shared list and seeded flag to the current user. The shared keys are removed at the
// end, so the first user to load takes them and later users find nothing to migrate.
void QuickCommandsNotifier::migrateLegacyIfNeeded()
{
    auto prefs = ref().read(preferenceStoreProvider);
    // Either per-user key means this user already has data of their own, which the shared list
    // must not replace.
    if (prefs->containsKey(prefsKey()) || prefs->containsKey(seededKey())) return;
    const bool hasList = prefs->containsKey(kQuickCommandsPrefsKey);
    const bool hasFlag = prefs->containsKey(kQuickCommandsSeededKey);
    if (!hasList && !hasFlag) return;
    try {
        const std::optional<QString> older = prefs->getString(kQuickCommandsPrefsKey);
        if (older && !older->isEmpty()) {
            QList<QuickCommand> commands = quickCommandsFromText(*older);
            Json out = Json::array();
            for (QuickCommand& c : commands) {
                // Names that start with "/" are agent commands, so they are limited to agent
                // conversations whatever scope was stored. Other phrases keep the scope they were
                // read with.
                if (c.name.startsWith(QLatin1Char('/'))) {
                    c.scope = QuickCommandScope::agents;
                    c.conversationKey.reset();
                }
                out.push_back(c.toJson());
            }
            prefs->setString(prefsKey(), QString::fromStdString(out.dump()));
        }
    } catch (const PreferenceStoreError&) {
        // Store errors leave before the removals below, so the shared keys stay in place.
        throw;
    } catch (const std::exception&) {
        // An unreadable older list is left behind.
    }
    // Carrying the flag over keeps a user who had already been seeded from getting the defaults
    // again. A flag of another type is not carried over.
    if (hasFlag) {
        try {
            if (const auto flag = prefs->getBool(kQuickCommandsSeededKey)) prefs->setBool(seededKey(), *flag);
        } catch (const PreferenceTypeError&) {
        }
    }
    prefs->remove(kQuickCommandsPrefsKey);
    prefs->remove(kQuickCommandsSeededKey);
}

// Gives the defaults at most once per user. Loading comes first because it may bring over the
// seeded flag that is checked below, and because the state must be known before deciding whether
// it is empty.
void QuickCommandsNotifier::seedIfNeeded(const QList<QuickCommandSeed>& defaults)
{
    ensureLoaded();
    if (userId_.isEmpty()) return;
    auto prefs = ref().read(preferenceStoreProvider);
    bool seeded = false;
    try {
        seeded = prefs->getBool(seededKey()).value_or(false);
    } catch (const PreferenceTypeError&) {
    }
    if (seeded) return;
    // Set even when the list turns out not to be empty, so a user who later deletes every phrase
    // does not get the defaults back.
    prefs->setBool(seededKey(), true);
    if (!state().isEmpty()) return;
    QList<QuickCommand> seeds;
    for (const auto& [name, content] : defaults)
        seeds.push_back(QuickCommand{newUuidV4(), name, quickCommandContent(content), QuickCommandScope::agents, std::nullopt});
    setState(seeds);
    persist();
}

void QuickCommandsNotifier::add(const QString& name, const std::optional<QString>& content, QuickCommandScope scope,
                                const std::optional<QString>& conversationKey)
{
    ensureLoaded();
    QuickCommand c{newUuidV4(), name, quickCommandContent(content), scope, conversationKey};
    // Same rule as in fromJson: no usable key widens the scope to "all", and the key survives only
    // with the conversation scope.
    if (scope == QuickCommandScope::conversation && (!conversationKey || conversationKey->isEmpty())) c.scope = QuickCommandScope::all;
    if (c.scope != QuickCommandScope::conversation) c.conversationKey.reset();
    QList<QuickCommand> next = state();
    next.push_back(c);
    setState(next);
    persist();
}

// Replaces the phrase in place, so its id and its position stay. An unknown id changes nothing in
// the list.
void QuickCommandsNotifier::update(const QString& id, const QString& name, const std::optional<QString>& content,
                                   QuickCommandScope scope, const std::optional<QString>& conversationKey)
{
    ensureLoaded();
    QList<QuickCommand> next;
    for (const QuickCommand& old : state()) {
        if (old.id != id) {
            next.push_back(old);
            continue;
        }
        // Without a new key the old one is kept, so renaming a conversation phrase does not detach
        // it from its conversation.
        QuickCommand c{id, name, quickCommandContent(content), scope, conversationKey ? conversationKey : old.conversationKey};
        if (scope == QuickCommandScope::conversation && (!c.conversationKey || c.conversationKey->isEmpty()))
            c.scope = QuickCommandScope::all;
        if (c.scope != QuickCommandScope::conversation) c.conversationKey.reset();
        next.push_back(c);
    }
    setState(next);
    persist();
}

void QuickCommandsNotifier::remove(const QString& id)
{
    ensureLoaded();
    QList<QuickCommand> next;
    for (const QuickCommand& c : state())
        if (c.id != id) next.push_back(c);
    setState(next);
    persist();
}

// The target index counts in the list after the moved phrase has been taken out. With [a, b, c],
// reorder(0, 2) takes out a, leaving [b, c], and inserts it at 2, giving [b, c, a]. A bad source
// index is ignored, while a bad target is clamped.
void QuickCommandsNotifier::reorder(int from, int to)
{
    ensureLoaded();
    QList<QuickCommand> next = state();
    if (from < 0 || from >= next.size()) return;
    const QuickCommand moved = next.takeAt(from);
    next.insert(std::clamp(to, 0, int(next.size())), moved);
    setState(next);
    persist();
}

// Writes the current state, so callers must call setState first.
void QuickCommandsNotifier::persist()
{
    Json out = Json::array();
    for (const QuickCommand& c : state()) out.push_back(c.toJson());
    ref().read(preferenceStoreProvider)->setString(prefsKey(), QString::fromStdString(out.dump()));
}

// The user id is fixed when the notifier is built, so its keys, its loaded flag and its list all
// belong to that one user.
const NotifierProvider<QuickCommandsNotifier> quickCommandsProvider{
    "quickCommands", [](Ref& ref) { return std::make_shared<QuickCommandsNotifier>(ref, ref.watch(authUserIdProvider)); }};

QList<QuickCommand> visibleQuickCommands(const QList<QuickCommand>& all, const std::optional<QString>& conversationKey,
                                         bool agentConversation)
{
    QList<QuickCommand> out;
    for (const QuickCommand& c : all) {
        switch (c.scope) {
        case QuickCommandScope::all: out.push_back(c); break;
        case QuickCommandScope::agents:
            if (agentConversation) out.push_back(c);
            break;
        case QuickCommandScope::conversation:
            // A missing or empty current key matches no conversation phrase.
            if (conversationKey && !conversationKey->isEmpty() && c.conversationKey == conversationKey) out.push_back(c);
            break;
        }
    }
    return out;
}

// The result is an index into the full list without the dragged phrase, which is what reorder
// expects. With all [a, x, b, y, c], visible [a, b, c] and a dropped at 1, the visible rest is [b,
// c], so a goes before c. That is index 3 in [x, b, y, c], and reorder(0, 3) gives [x, b, y, a,
// c].
int quickCommandReorderTarget(const QList<QuickCommand>& all, int newIndex, int oldIndex, const QList<QuickCommand>& visible)
{
    if (oldIndex < 0 || oldIndex >= visible.size()) return -1;
    const QString dragged = visible[oldIndex].id;
    const auto indexIn = [](const QList<QuickCommand>& list, const QString& id) {
        for (int i = 0; i < list.size(); ++i)
            if (list[i].id == id) return i;
        return -1;
    };
    if (indexIn(all, dragged) < 0) return -1;
    QList<QuickCommand> rest;
    for (const QuickCommand& c : all)
        if (c.id != dragged) rest.push_back(c);
    QList<QuickCommand> visibleRest;
    for (const QuickCommand& c : visible)
        if (c.id != dragged) visibleRest.push_back(c);
    if (!visibleRest.isEmpty()) {
        // Dropped before a visible neighbour, the phrase takes that neighbour's index. Dropped
        // past the last one, it goes right behind it, not behind hidden phrases that follow.
        if (newIndex < visibleRest.size()) {
            const int at = indexIn(rest, visibleRest[std::clamp(newIndex, 0, int(visibleRest.size()) - 1)].id);
            if (at >= 0) return at;
        } else {
            const int at = indexIn(rest, visibleRest.back().id);
            if (at >= 0) return at + 1;
        }
    }
    // With no other visible phrase to go by, the dragged one goes to the end.
    return int(rest.size());
}
