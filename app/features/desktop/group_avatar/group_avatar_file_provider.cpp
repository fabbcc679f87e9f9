/*
 * Resolves a group, brightness and style to the path of a composite file, or to null when there is
 * nothing to show. The details of the conversation decide who is drawn, and the cache makes or
 * finds the file. While the details are unknown, both styles offer a composite from an earlier
 * run; lacking one, the minimal style answers null and the full style waits for the details.
 * Watched providers tie the result to the cache, the details and, for the minimal style, the
 * avatar tones.
 */
#include "app/features/desktop/group_avatar/group_avatar_file_provider.h"

#include "app/core/providers/preferences/avatar_tone_notifier.h"
#include "app/core/theme/avatar_colors.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/desktop/group_avatar/group_avatar_cache.h"
#include "platform/async/completer.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// The number of cells in a composite, with the overflow mark counted as one of them.
constexpr int kMaxDrawn = 4;

// The group's details once the watched fetch has settled.
Task<ConversationDetails> awaitDetails(Ref ref, QString groupId)
{
    // An existing value or error is handled right here; only a fetch still under way needs the
    // listener below.
    const AsyncValue<ConversationDetails> now = ref.watch(conversationDetailsProvider(groupId));
    if (const ConversationDetails* d = now.valueOrNull()) co_return ConversationDetails(*d);
    if (now.hasError()) std::rethrow_exception(now.error());
    auto done = std::make_shared<Completer<ConversationDetails>>();
    // The subscription lives in the coroutine frame, so it lasts through the wait and ends when
    // the function returns.
    ProviderSubscription settled = ref.container().listen(
        conversationDetailsProvider(groupId), [done](const AsyncValue<ConversationDetails>& v) {
            // Loading states are skipped, so the completer gets either a value or an error.
            if (v.isLoading()) return;
            // Resumed on a later turn: the resumed coroutine drops this subscription.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [done, v] {
                    if (const ConversationDetails* d = v.valueOrNull()) done->complete(*d);
                    else done->completeError(v.error());
                },
                Qt::QueuedConnection);
        });
    ConversationDetails details = co_await done->future();
    co_return details;
}

Task<std::optional<QString>> minimalFile(Ref ref, GroupAvatarFileKey key, std::shared_ptr<GroupAvatarCache> cache)
{
    const AvatarToneMap tones = ref.watch(avatarToneProvider);
    const std::optional<ConversationDetails> details = watchConversationDetails(ref, key.groupId);
    // Does not wait for the details: an earlier file, or null, is the answer for now.
    if (!details) {
        std::optional<QString> earlier = co_await cache->existingMinimalFile(key.groupId, key.brightness);
        co_return earlier;
    }
    const DrawnGroupMembers drawn = drawnGroupMembers(details->participants);
    if (drawn.members.isEmpty()) co_return std::nullopt;
    QList<MinimalMember> members;
    for (const ConversationParticipant& p : drawn.members) {
        // A tone set for the user takes precedence; otherwise the colours are derived from the
        // user id, so they stay the same between runs. Both depend on the brightness.
        const std::optional<QColor> tone = tones.color(p.userId);
        const MonogramColors colors = tone ? MinimalAvatarColors::forTone(*tone, key.brightness)
                                           : MinimalAvatarColors::forSeed(p.userId, key.brightness);
        members << MinimalMember{p.userId, colors.background, colors.foreground};
    }
    std::optional<QString> file = co_await cache->ensureMinimal(key.groupId, members, key.brightness, drawn.overflow);
    co_return file;
}

// Answers from a ready or earlier composite until the details are known; every details load then
// lets the members decide, so a member who left is not shown for good.
Task<std::optional<QString>> fullFile(Ref ref, GroupAvatarFileKey key, std::shared_ptr<GroupAvatarCache> cache)
{
    std::optional<ConversationDetails> known = watchConversationDetails(ref, key.groupId);
    if (!known) {
        // Memory is asked before the disk, since readyFile needs no file access.
        if (std::optional<QString> ready = cache->readyFile(key.groupId, key.brightness)) co_return ready;
        if (std::optional<QString> earlier = co_await cache->existingFile(key.groupId, key.brightness)) co_return earlier;
        // The provider may have been disposed during the wait above, and awaitDetails would use
        // the ref again.
        if (!ref.mounted()) co_return std::nullopt;
    }
    if (!known) known = co_await awaitDetails(ref, key.groupId);
    // From here on an earlier composite no longer counts: the cache compares the fingerprint of
    // the current members and draws again if it differs.
    const ConversationDetails details = *known;
    const DrawnGroupMembers drawn = drawnGroupMembers(details.participants);
    if (drawn.members.isEmpty()) co_return std::nullopt;
    QStringList ids;
    for (const ConversationParticipant& p : drawn.members) ids << p.userId;
    std::optional<QString> file = co_await cache->ensure(key.groupId, ids, key.brightness, drawn.overflow);
    co_return file;
}

// Ref and key by value: the coroutine outlives the build that called it.
Task<std::optional<QString>> groupAvatarFile(Ref ref, GroupAvatarFileKey key)
{
    std::shared_ptr<GroupAvatarCache> cache = ref.watch(groupAvatarCacheProvider);
    // A plain function that hands over the task of the chosen style. That task owns its ref, key
    // and cache as parameters, so nothing refers back to this call.
    if (key.minimal) return minimalFile(ref, std::move(key), std::move(cache));
    return fullFile(ref, std::move(key), std::move(cache));
}

} // namespace

// Orders the keys of the provider family by all three fields, so each combination of brightness,
// group and style has its own result. QString::compare returns an int, which is translated into an
// ordering by its sign.
std::strong_ordering GroupAvatarFileKey::operator<=>(const GroupAvatarFileKey& other) const
{
    if (auto c = brightness <=> other.brightness; c != 0) return c;
    if (const int c = QString::compare(groupId, other.groupId); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return minimal <=> other.minimal;
}

// Sorting comes before the cut, so roles decide who is drawn. Four participants are all drawn;
// with five, the first three are kept and overflow is set, which gives the composite its fourth
// cell. The resulting order also feeds the fingerprint, so a change of order leads to a new
// composite.
DrawnGroupMembers drawnGroupMembers(const QList<ConversationParticipant>& participants)
{
    const QList<ConversationParticipant> sorted = sortParticipantsByRole(participants);
    if (sorted.size() > kMaxDrawn) return {sorted.mid(0, kMaxDrawn - 1), true};
    return {sorted, false};
}

const FutureProviderFamily<std::optional<QString>, GroupAvatarFileKey> groupAvatarFileProvider{
    "groupAvatarFile",
    [](Ref& ref, const GroupAvatarFileKey& key) { return groupAvatarFile(ref, key); }};
