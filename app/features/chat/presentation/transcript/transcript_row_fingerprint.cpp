/*
 * Turns the data behind a row into plain numbers that can be compared in place of the data itself.
 * The row hash runs through message, flags, names, fills, avatar, embed height and reactions in a
 * fixed order. The names hash covers whole tables and is handed in as one value, so hashing a row
 * does not walk them. The embed hash covers far less: id, text and time.
 */
#include "app/features/chat/presentation/transcript/transcript_row_fingerprint.h"

#include <functional>
#include <string>

namespace {

// Mixes in order: swapping two values generally gives another result, so moving a step changes the
// fingerprint.
size_t fingerprintCombine(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

} // namespace

size_t transcriptRowFingerprint(const TranscriptRowInput& input, const QHash<QString, QString>& displayNames, size_t names,
                                std::optional<int> embedHeight)
{
    const Message& m = input.message;
    size_t h = qHash(m.id);
    h = fingerprintCombine(h, qHash(m.clientMsgId.value_or(QString())));
    h = fingerprintCombine(h, static_cast<size_t>(m.localStatus));
    h = fingerprintCombine(h, static_cast<size_t>(m.streaming.status));
    h = fingerprintCombine(h, static_cast<size_t>(m.emittedAt));
    h = fingerprintCombine(h, m.fragments.size());
    for (const Fragment& f : m.fragments) {
        if (const auto* t = f.as<TextFragment>()) h = fingerprintCombine(h, qHash(t->text));
        else if (const auto* media = f.as<MediaFragment>()) h = fingerprintCombine(h, qHash(media->url) ^ qHash(media->duration.value_or(-1)));
        else h = fingerprintCombine(h, qHash(f.kind()));
    }
    // Strict dumping throws on invalid UTF-8; replacing the bad bytes lets such metadata still be
    // hashed.
    if (m.metadata) h = fingerprintCombine(h, std::hash<std::string>()(m.metadata->dump(-1, ' ', false, Json::error_handler_t::replace)));
    h = fingerprintCombine(h, input.facts.showTime ? 1 : 2);
    h = fingerprintCombine(h, input.isGroup ? 3 : 4);
    h = fingerprintCombine(h, input.hideAvatars ? 5 : 6);
    h = fingerprintCombine(h, input.showSendingSpinner ? 7 : 8);
    h = fingerprintCombine(h, input.canReedit ? 9 : 10);
    h = fingerprintCombine(h, static_cast<size_t>(input.kind));
    h = fingerprintCombine(h, input.unreadDivider ? 11 : 12);
    h = fingerprintCombine(h, qHash(input.annexNames.quoteName.value_or(QString())));
    h = fingerprintCombine(h, qHash(input.annexNames.quotedPreview.value_or(QString())));
    h = fingerprintCombine(h, names);
    // The light fill takes the low 32 bits and the dark one the high 32; with neither set the
    // value is 0x200000001.
    h = fingerprintCombine(h, input.ownFillLight.value_or(1) ^ (static_cast<size_t>(input.ownFillDark.value_or(2)) << 32));
    h = fingerprintCombine(h, input.softBorder ? 13 : 14);
    if (input.avatar) {
        const UnifiedAvatarOptions& a = *input.avatar;
        h = fingerprintCombine(h, qHash(a.name) ^ (qHash(a.avatarUrl) << 1));
        h = fingerprintCombine(h, (a.agent ? 1u : 0u) | (a.gone ? 2u : 0u) | (a.ring ? 4u : 0u));
    }
    if (embedHeight) h = fingerprintCombine(h, static_cast<size_t>(*embedHeight) * 31 + 13);
    for (const ReactionSummary& r : input.reactions) {
        h = fingerprintCombine(h, qHash(r.emoji));
        // Count and own reaction share one number: 3 with mine is 7, 3 without is 6.
        h = fingerprintCombine(h, static_cast<size_t>(r.count) * 2 + (r.reactedByMe ? 1 : 0));
        // An id without a name hashes as itself, so the fingerprint changes once its name arrives.
        for (const QString& id : r.reactorIds) h = fingerprintCombine(h, qHash(displayNames.value(id, id)));
    }
    return h;
}

// QHash has no fixed iteration order, so entries are joined with XOR, which gives the same result
// in any order. Empty tables give 0.
size_t transcriptNamesHash(const QHash<QString, QString>& userNames, const QHash<QString, UnifiedAvatarOptions>& userCardAvatars,
                           const QHash<QString, ZandelIdentity>& zandelIdentities)
{
    size_t h = 0;
    for (auto it = userNames.cbegin(); it != userNames.cend(); ++it) h ^= qHash(it.key()) * 31 + qHash(it.value());
    for (auto it = userCardAvatars.cbegin(); it != userCardAvatars.cend(); ++it)
        h ^= (qHash(it.key()) * 37) ^ (qHash(it->name) + qHash(it->avatarUrl) * 7 + (it->agent ? 11 : 13) + (it->gone ? 17 : 19));
    for (auto it = zandelIdentities.cbegin(); it != zandelIdentities.cend(); ++it) h ^= (qHash(it.key()) * 41) ^ (qHash(it->name) + qHash(it->iconUrl) * 3);
    return h;
}

size_t transcriptEmbedContent(const Message& message)
{
    size_t content = qHash(message.id);
    for (const Fragment& f : message.fragments)
        if (const auto* t = f.as<TextFragment>()) content = fingerprintCombine(content, qHash(t->text));
    return fingerprintCombine(content, static_cast<size_t>(message.emittedAt));
}
