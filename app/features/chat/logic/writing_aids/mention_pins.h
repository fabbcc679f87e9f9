#pragma once
// The members pinned per conversation, which the member picker lists first; stored per user.
//
//   scope.read(mentionPinsProvider.notifier)->toggle(chatId, userId);
//   auto ordered = orderPinnedFirst(pins, participants, [](const auto& p) { return p.userId; });

#include "platform/state/state.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <map>

using MentionPins = std::map<QString, QList<QString>>;

inline const QString kMentionPinsPrefsPrefix = QStringLiteral("chat_mention_pinned_v1");

class MentionPinsNotifier : public StateNotifier<MentionPins> {
public:
    MentionPinsNotifier(Ref& ref, QString userId);

    QString prefsKey() const;
    // Reads the stored map once; malformed entries are dropped one by one.
    void ensureLoaded();
    QList<QString> pinsFor(const QString& chatId) const;
    bool isPinned(const QString& chatId, const QString& userId) const;
    void pin(const QString& chatId, const QString& userId);
    void unpin(const QString& chatId, const QString& userId);
    void toggle(const QString& chatId, const QString& userId);

private:
    void persist();

    QString userId_;
    bool loaded_ = false;
};

// Rebuilt, empty and unloaded, whenever the signed-in user changes.
extern const NotifierProvider<MentionPinsNotifier> mentionPinsProvider;

// Members whose ids are pinned first (in pin order, each once), then the rest in their order.
template <typename M, typename IdOf>
QList<M> orderPinnedFirst(const QList<QString>& pinned, const QList<M>& members, IdOf idOf)
{
    if (pinned.isEmpty()) return members;
    QHash<QString, int> byId;
    for (int i = 0; i < members.size(); ++i)
        if (!byId.contains(idOf(members[i]))) byId.insert(idOf(members[i]), i);
    QList<M> out;
    QSet<QString> placed;
    for (const QString& id : pinned) {
        if (!byId.contains(id) || placed.contains(id)) continue;
        placed.insert(id);
        out.push_back(members[byId.value(id)]);
    }
    for (const M& m : members)
        if (!placed.contains(idOf(m))) out.push_back(m);
    return out;
}
