/*
 * Keeps a count per reaction emoji and derives the picker's row from those counts. The counts are
 * the source and the row is only computed: the constructor and bump both pass the counts through
 * order, and only the counts are written to the store. readInitial therefore returns counts,
 * parsed from the stored JSON text, for the constructor to rank.
 */
#include "app/core/providers/preferences/reaction_frequency_notifier.h"

#include "app/core/providers/platform_providers.h"
#include "platform/json/json.h"

#include <algorithm>
#include <cmath>
#include <limits>

const QList<QString>& ReactionFrequencyNotifier::defaultReactions()
{
    static const QList<QString> list{
        QStringLiteral("👍"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("😂"), QStringLiteral("😮"),
        QStringLiteral("😢"), QStringLiteral("🙏"), QStringLiteral("🎉"), QStringLiteral("👏"),
        QStringLiteral("🔥"), QStringLiteral("😍"), QStringLiteral("🤔"),
    };
    return list;
}

ReactionCounts ReactionFrequencyNotifier::parseStored(const std::optional<QString>& text)
{
    if (!text) return {};
    try {
        const Json j = Json::parse(json::toStd(*text));
        if (!j.is_object()) return {};
        ReactionCounts out;
        for (const auto& [emoji, count] : j.items()) {
            // One entry that is not a number discards the whole object, not just that entry.
            if (!count.is_number()) return {};
            int64_t n = 0;
            if (count.is_number_float()) {
                const double d = count.get<double>();
                // Converting a double beyond the int64_t range is undefined, so values from 9.0e18
                // up, a little under the limit of about 9.22e18, are rejected first. Below that,
                // 3.7 becomes 3.
                if (!std::isfinite(d) || std::abs(d) >= 9.0e18) return {};
                n = static_cast<int64_t>(std::trunc(d));
            } else if (count.is_number_unsigned()) {
                // Clamps before the cast, so a huge unsigned count cannot turn negative.
                n = static_cast<int64_t>(std::min<uint64_t>(count.get<uint64_t>(), std::numeric_limits<int64_t>::max()));
            } else {
                n = count.get<int64_t>();
            }
            out.push_back({json::toQString(emoji), n});
        }
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

Task<ReactionCounts> ReactionFrequencyNotifier::readInitial(std::shared_ptr<PreferenceStore> store)
{
    co_return parseStored(prefs_read::lenient<QString>([&] { return store->getString(kKey); }));
}

QList<QString> ReactionFrequencyNotifier::order(const ReactionCounts& counts)
{
    const QList<QString>& defaults = defaultReactions();
    auto rank = [&](const QString& emoji) {
        const auto at = defaults.indexOf(emoji);
        // Emojis outside the defaults share rank 11, one past the last default's index, so on
        // equal counts they come after the default ones.
        return at < 0 ? defaults.size() : at;
    };
    QList<std::pair<QString, int64_t>> used;
    for (const auto& entry : counts)
        if (entry.second > 0) used.push_back(entry);
    // Stable: emojis outside the default list keep their first-counted order among themselves.
    std::stable_sort(used.begin(), used.end(), [&](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return rank(a.first) < rank(b.first);
    });
    QList<QString> out;
    auto take = [&](const QString& emoji) {
        // Skips emojis already taken, because the defaults are offered after the used ones. With 🎉
        // at 3 and 👍 at 1 the row is 🎉 👍 ❤️ 😂 😮 😢 🙏 👏.
        if (out.size() < kMaxFrequent && !out.contains(emoji)) out.push_back(emoji);
    };
    for (const auto& entry : used) take(entry.first);
    for (const QString& emoji : defaults) take(emoji);
    return out;
}

Task<void> ReactionFrequencyNotifier::bump(QString emoji)
{
    if (emoji.trimmed().isEmpty()) co_return;
    ReactionCounts next = counts_;
    auto it = std::find_if(next.begin(), next.end(), [&](const auto& e) { return e.first == emoji; });
    if (it == next.end()) {
        next.push_back({emoji, 1});
    } else {
        ++it->second;
    }
    counts_ = next;
    // Does not go through apply, which would skip the write when the row is unchanged. Raising the
    // first emoji from 5 to 6 leaves the row as it was, but the new count still has to be stored.
    setState(order(counts_));
    Json stored = Json::object();
    for (const auto& [e, n] : counts_) stored[json::toStd(e)] = n;
    store().setString(kKey, json::toQString(stored.dump()));
}

const NotifierProvider<ReactionFrequencyNotifier> reactionFrequencyProvider{
    "reactionFrequency",
    [](Ref& ref) { return std::make_shared<ReactionFrequencyNotifier>(ref.read(preferenceStoreProvider)); }};
