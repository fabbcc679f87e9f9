/*
 * Keeps the signed-in user's pinned member ids per conversation as notifier state and mirrors them
 * to the preference store as one JSON object, conversation id to array of user ids. Edits load the
 * stored map first, change a copy, publish it and then write the whole map back. The read
 * accessors do not load, so ensureLoaded has to run before they reflect stored pins.
 */
#include "app/features/chat/logic/writing_aids/mention_pins.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

MentionPinsNotifier::MentionPinsNotifier(Ref&, QString userId) : StateNotifier(MentionPins{}), userId_(std::move(userId)) {}

QString MentionPinsNotifier::prefsKey() const
{
    return kMentionPinsPrefsPrefix + QLatin1Char('_') + userId_;
}

void MentionPinsNotifier::ensureLoaded()
{
    if (loaded_) return;
    // Set before the read, so a missing or malformed value is not retried and a later call cannot
    // overwrite edits with the stored map.
    loaded_ = true;
    if (userId_.isEmpty()) return;
    // Unreadable pins leave the state as it was.
    const std::optional<Json> decoded = ref().read(preferenceStoreProvider)->getJsonText(prefsKey());
    if (!decoded || !decoded->is_object()) return;
    MentionPins pins;
    for (auto it = decoded->begin(); it != decoded->end(); ++it) {
        if (!it.value().is_array()) continue;
        QList<QString> ids;
        for (const Json& id : it.value())
            if (id.is_string()) ids.push_back(QString::fromStdString(id.get<std::string>()));
        // An array without a single string still gives its conversation an entry, with an empty
        // list.
        pins[QString::fromStdString(it.key())] = ids;
    }
    setState(std::move(pins));
}

QList<QString> MentionPinsNotifier::pinsFor(const QString& chatId) const
{
    const auto it = state().find(chatId);
    return it == state().end() ? QList<QString>{} : it->second;
}

bool MentionPinsNotifier::isPinned(const QString& chatId, const QString& userId) const
{
    return pinsFor(chatId).contains(userId);
}

void MentionPinsNotifier::pin(const QString& chatId, const QString& userId)
{
    if (userId_.isEmpty() || chatId.isEmpty() || userId.isEmpty()) return;
    ensureLoaded();
    if (isPinned(chatId, userId)) return;
    MentionPins next = state();
    next[chatId].push_back(userId);
    setState(std::move(next));
    persist();
}

void MentionPinsNotifier::unpin(const QString& chatId, const QString& userId)
{
    if (userId_.isEmpty()) return;
    ensureLoaded();
    if (!isPinned(chatId, userId)) return;
    MentionPins next = state();
    // Removes repeats too, since a loaded list is not checked for duplicates.
    next[chatId].removeAll(userId);
    if (next[chatId].isEmpty()) next.erase(chatId);
    setState(std::move(next));
    persist();
}

void MentionPinsNotifier::toggle(const QString& chatId, const QString& userId)
{
    ensureLoaded();
    if (isPinned(chatId, userId)) unpin(chatId, userId);
    else pin(chatId, userId);
}

// Replaces the stored value with the current state, so it must follow ensureLoaded; otherwise pins
// of other conversations would be lost.
void MentionPinsNotifier::persist()
{
    Json out = Json::object();
    for (const auto& [chat, ids] : state()) {
        Json list = Json::array();
        for (const QString& id : ids) list.push_back(id.toStdString());
        out[chat.toStdString()] = list;
    }
    ref().read(preferenceStoreProvider)->setString(prefsKey(), QString::fromStdString(out.dump()));
}

const NotifierProvider<MentionPinsNotifier> mentionPinsProvider{
    "mentionPins", [](Ref& ref) { return std::make_shared<MentionPinsNotifier>(ref, ref.watch(authUserIdProvider)); }};
