/*
 * Stores a user's recently sent and pinned slash commands and merges them with the quick phrases
 * into the picker's ordered list. The two notifiers load lazily and once, then write their whole
 * list back after a change; without a user id they neither read nor write the store. The merge
 * itself is a plain function over the lists passed to it, so those must be loaded beforehand.
 * Recognising a command in a sent text is separate from both.
 */
#include "app/features/chat/logic/writing_aids/slash_commands.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/prefs/preference_store.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

// Only the command is required: a missing or non-integer time reads as 0, which sorts it behind
// commands with a later time.
std::optional<SlashRecent> SlashRecent::fromJson(const Json& j)
{
    if (!j.contains("cmd") || !j["cmd"].is_string()) return std::nullopt;
    const QString command = QString::fromStdString(j["cmd"].get<std::string>());
    if (command.isEmpty()) return std::nullopt;
    const int64_t at = j.contains("at") && j["at"].is_number_integer() ? j["at"].get<int64_t>() : 0;
    return SlashRecent{command, at};
}

QString SlashCandidate::toString() const
{
    return QStringLiteral("SlashCandidate(%1, pinned: %2)").arg(name, pinned ? QStringLiteral("true") : QStringLiteral("false"));
}

SlashRecentsNotifier::SlashRecentsNotifier(Ref&, QString userId) : StateNotifier(QList<SlashRecent>{}), userId_(std::move(userId)) {}

QString SlashRecentsNotifier::prefsKey() const
{
    return kSlashRecentsPrefsPrefix + QLatin1Char('_') + userId_;
}

void SlashRecentsNotifier::ensureLoaded()
{
    if (loaded_) return;
    // Set before reading, so unreadable recents are not tried again and a later call cannot
    // overwrite recorded ones.
    loaded_ = true;
    if (userId_.isEmpty()) return;
    // Unreadable recents are ignored.
    const std::optional<Json> decoded = ref().read(preferenceStoreProvider)->getJsonText(prefsKey());
    if (!decoded || !decoded->is_array()) return;
    QList<SlashRecent> recents;
    for (const Json& element : *decoded)
        if (element.is_object())
            if (auto recent = SlashRecent::fromJson(element)) recents.push_back(*recent);
    setState(recents);
}

// Moves the command to the front with its new time, so a command appears once: with [/a, /b],
// recording /b gives [/b, /a].
void SlashRecentsNotifier::record(const QString& command, int64_t atMs)
{
    if (userId_.isEmpty() || command.isEmpty()) return;
    // Must come before the list is built, or the write below would replace the stored recents with
    // this one command.
    ensureLoaded();
    QList<SlashRecent> next{SlashRecent{command, atMs}};
    for (const SlashRecent& r : state())
        if (r.command != command) next.push_back(r);
    // The newest is at the front, so cutting the tail drops the oldest entries.
    if (next.size() > kSlashRecentsMax) next.resize(kSlashRecentsMax);
    setState(next);
    Json out = Json::array();
    for (const SlashRecent& r : next) out.push_back(r.toJson());
    ref().read(preferenceStoreProvider)->setString(prefsKey(), QString::fromStdString(out.dump()));
}

SlashPinsNotifier::SlashPinsNotifier(Ref&, QString userId) : StateNotifier(QStringList{}), userId_(std::move(userId)) {}

QString SlashPinsNotifier::prefsKey() const
{
    return kSlashPinsPrefsPrefix + QLatin1Char('_') + userId_;
}

void SlashPinsNotifier::ensureLoaded()
{
    if (loaded_) return;
    loaded_ = true;
    if (userId_.isEmpty()) return;
    try {
        setState(ref().read(preferenceStoreProvider)->getStringList(prefsKey()).value_or(QStringList{}));
    } catch (const PreferenceTypeError&) {
        // A value of another type reads as no pins.
    }
}

void SlashPinsNotifier::pin(const QString& name)
{
    if (userId_.isEmpty() || name.isEmpty()) return;
    ensureLoaded();
    // A repeated pin is ignored, which keeps its place in the pin order and saves a write.
    if (state().contains(name)) return;
    QStringList next = state();
    next.push_back(name);
    setState(next);
    persist();
}

void SlashPinsNotifier::unpin(const QString& name)
{
    if (userId_.isEmpty()) return;
    ensureLoaded();
    if (!state().contains(name)) return;
    QStringList next = state();
    next.removeAll(name);
    setState(next);
    persist();
}

// Loads first, since the choice between the two calls depends on the stored pins.
void SlashPinsNotifier::toggle(const QString& name)
{
    ensureLoaded();
    if (state().contains(name)) unpin(name);
    else pin(name);
}

void SlashPinsNotifier::persist()
{
    ref().read(preferenceStoreProvider)->setStringList(prefsKey(), state());
}

const NotifierProvider<SlashRecentsNotifier> slashRecentsProvider{
    "slashRecents", [](Ref& ref) { return std::make_shared<SlashRecentsNotifier>(ref, ref.watch(authUserIdProvider)); }};
const NotifierProvider<SlashPinsNotifier> slashPinsProvider{
    "slashPins", [](Ref& ref) { return std::make_shared<SlashPinsNotifier>(ref, ref.watch(authUserIdProvider)); }};

// Phrases /a, /b, /d with recents /b at 9 and /c at 5, /a pinned and an empty query, give /a
// (pinned), /b, /c, /d: the pin, then the used ones by time, then the unused phrase.
QList<SlashCandidate> orderSlashCandidates(const QList<QuickCommand>& quickCommands, const QStringList& pinned,
                                           const QString& query, const QList<SlashRecent>& recents)
{
    QStringList tableOrder;
    QHash<QString, SlashCandidate> table;
    QStringList commandList;
    for (const QuickCommand& c : quickCommands) {
        // A lone "/" is no command, and of two phrases with the same name the first one wins.
        if (!c.name.startsWith(QLatin1Char('/')) || c.name.size() <= 1 || table.contains(c.name)) continue;
        table.insert(c.name, SlashCandidate{c.name, c.content, false});
        tableOrder.push_back(c.name);
        commandList.push_back(c.name);
    }
    // Recents come after the phrases, so a command in both keeps the phrase's content. One known
    // only from recents has none.
    for (const SlashRecent& r : recents) {
        if (table.contains(r.command)) continue;
        table.insert(r.command, SlashCandidate{r.command, std::nullopt, false});
        tableOrder.push_back(r.command);
    }
    const QString q = query.trimmed().toLower();
    // The name's leading "/" is skipped and the query is expected without it: "NE" matches "/new",
    // while "ew" does not, as only prefixes count.
    const auto matches = [&q](const QString& name) { return q.isEmpty() || name.mid(1).toLower().startsWith(q); };
    QHash<QString, int64_t> lastUse;
    // Keeps the latest time for a command that occurs more than once in the recents.
    for (const SlashRecent& r : recents)
        if (!lastUse.contains(r.command) || lastUse.value(r.command) < r.at) lastUse.insert(r.command, r.at);

    QList<SlashCandidate> out;
    QSet<QString> taken;
    const auto take = [&](const QString& name, bool asPinned) {
        // A pin that is neither a phrase nor a recent command is not in the table and is left out.
        // The taken set keeps a name from appearing twice across the three passes.
        if (taken.contains(name) || !table.contains(name) || !matches(name)) return;
        taken.insert(name);
        SlashCandidate c = table.value(name);
        if (asPinned) c.pinned = true;
        out.push_back(c);
    };
    for (const QString& name : pinned) take(name, true);
    QStringList used;
    for (const QString& name : tableOrder)
        if (!taken.contains(name) && lastUse.contains(name)) used.push_back(name);
    // Stable, so commands with equal times keep their table order, phrases before recents.
    std::stable_sort(used.begin(), used.end(), [&](const QString& a, const QString& b) { return lastUse.value(a) > lastUse.value(b); });
    for (const QString& name : used) take(name, false);
    for (const QString& name : commandList) take(name, false);
    return out;
}

// The match stops at the first character outside the pattern, so "  /new chat" gives "/new". An
// overlong name is rejected as a whole, not cut: 21 characters pass, 22 give none.
std::optional<QString> leadingSlashCommand(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^/[a-z][a-z0-9-]*"));
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace()) ++start;
    const QRegularExpressionMatch match = pattern.match(QStringView(text).mid(start));
    if (!match.hasMatch() || match.capturedLength() >= 22) return std::nullopt;
    return match.captured();
}
