#pragma once
// How often the user picked each reaction emoji ("reaction_emoji_frequency", a JSON object of
// counts) and the resulting frequent row of the reaction picker: at most 8 emojis, most used
// first, filled up from the default list.

#include "app/core/providers/preferences/preference_notifier.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// Counts in the order the emojis were first counted.
using ReactionCounts = QList<std::pair<QString, int64_t>>;

class ReactionFrequencyNotifier : public PreferenceNotifier<QList<QString>> {
public:
    static constexpr const char* kKey = "reaction_emoji_frequency";
    static constexpr int kMaxFrequent = 8;
    static const QList<QString>& defaultReactions();

    explicit ReactionFrequencyNotifier(std::shared_ptr<PreferenceStore> store, ReactionCounts counts = {})
        : PreferenceNotifier(std::move(store), order(counts)), counts_(std::move(counts))
    {
    }

    static Task<ReactionCounts> readInitial(std::shared_ptr<PreferenceStore> store);
    // Counts of an object of numbers (truncated); anything else is empty.
    static ReactionCounts parseStored(const std::optional<QString>& text);
    static QList<QString> order(const ReactionCounts& counts);

    // Counts one pick of the emoji and writes the counts; a blank emoji is ignored.
    Task<void> bump(QString emoji);

    const ReactionCounts& counts() const { return counts_; }

private:
    ReactionCounts counts_;
};

extern const NotifierProvider<ReactionFrequencyNotifier> reactionFrequencyProvider;
