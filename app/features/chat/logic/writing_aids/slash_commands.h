#pragma once
// Slash commands the picker offers: the user's pinned commands, the recently sent ones (at most
// 20, newest first) and the quick phrases named like a command; how a sent text is recognised
// as a command.
//
//   scope.read(slashRecentsProvider.notifier)->record("/new", nowMs);
//   auto shown = orderSlashCandidates(phrases, pins, query, recents);

#include "app/features/chat/logic/writing_aids/quick_commands.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct SlashRecent {
    QString command;
    int64_t at = 0;

    Json toJson() const { return Json{{"cmd", command.toStdString()}, {"at", at}}; }
    static std::optional<SlashRecent> fromJson(const Json& j);
    bool operator==(const SlashRecent&) const = default;
};

struct SlashCandidate {
    QString name;
    std::optional<QString> content;
    bool pinned = false;

    QString toString() const;
    bool operator==(const SlashCandidate&) const = default;
};

inline const QString kSlashRecentsPrefsPrefix = QStringLiteral("chat_slash_recents_v1");
inline const QString kSlashPinsPrefsPrefix = QStringLiteral("chat_slash_pinned_v1");
inline constexpr int kSlashRecentsMax = 20;

class SlashRecentsNotifier : public StateNotifier<QList<SlashRecent>> {
public:
    SlashRecentsNotifier(Ref& ref, QString userId);
    QString prefsKey() const;
    void ensureLoaded();
    void record(const QString& command, int64_t atMs);

private:
    QString userId_;
    bool loaded_ = false;
};

class SlashPinsNotifier : public StateNotifier<QStringList> {
public:
    SlashPinsNotifier(Ref& ref, QString userId);
    QString prefsKey() const;
    void ensureLoaded();
    void pin(const QString& name);
    void unpin(const QString& name);
    void toggle(const QString& name);

private:
    void persist();
    QString userId_;
    bool loaded_ = false;
};

extern const NotifierProvider<SlashRecentsNotifier> slashRecentsProvider;
extern const NotifierProvider<SlashPinsNotifier> slashPinsProvider;

// Pinned names first, then used ones by last use, then the phrase commands in list order.
QList<SlashCandidate> orderSlashCandidates(const QList<QuickCommand>& quickCommands, const QStringList& pinned,
                                           const QString& query, const QList<SlashRecent>& recents);
// "/name" at the start of the text (after white space): a lower-case letter, then lower-case
// letters, digits and hyphens; at most 21 characters with the "/".
std::optional<QString> leadingSlashCommand(const QString& text);
