/*
 * Fetches a conversation's details and derives from them the gone flag, a member's nickname and
 * the order of participants. A successful fetch also fills the cache, which
 * watchConversationDetails() falls back on while the provider has no value. Nickname lookups go
 * through that function, so they too can answer from cached details.
 */
#include "app/features/chat/logic/conversation_details_providers.h"

#include "app/core/models/wire_json.h"
#include "app/core/network/api_exception.h"
#include "app/core/providers/api_client_provider.h"
#include "app/features/chat/data/conversation_path.h"

#include <algorithm>

const FutureProviderFamily<ConversationDetails, QString> conversationDetailsProvider{
    "conversationDetails",
    [](Ref& ref, QString chatId) -> Task<ConversationDetails> {
        // Watched, so a changed client fetches again; the cache is only read, as it is just the
        // place to store the result.
        std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
        std::shared_ptr<ConversationDetailsCache> cache = ref.read(conversationDetailsCacheProvider);
        const Json envelope = co_await api->get(conversationPath(chatId));
        // Parsing comes before put(), so a reply that fails to parse leaves the earlier cache
        // entry in place.
        ConversationDetails details =
            ConversationDetails::fromJson(wire::requireObject(wire::requireObject(envelope, "data"), "conversation"));
        co_return ConversationDetails(cache->put(chatId, std::move(details)));
    },
    Lifetime::autoDispose};

namespace {

bool isGoneError(std::exception_ptr error)
{
    // An exception_ptr shows its type only when rethrown; errors other than ApiException count as
    // not gone.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.code() == kConversationGoneCode;
    } catch (...) {
        return false;
    }
}

// Lower ranks come first; an unknown role, or "Owner" with a capital, ranks with the members.
int roleRank(const QString& role)
{
    if (role == u"owner") return 0;
    if (role == u"admin") return 1;
    return 2;
}

} // namespace

const ProviderFamily<bool, QString> conversationGoneProvider{
    "conversationGone",
    [](Ref& ref, const QString& chatId) {
        const AsyncValue<ConversationDetails> details = ref.watch(conversationDetailsProvider(chatId));
        return details.hasError() && isGoneError(details.error());
    },
    Lifetime::autoDispose};

std::optional<ConversationDetails> watchConversationDetails(const Ref& ref, const QString& chatId)
{
    // This watch is what brings the caller back when the fetch completes, since the cache read
    // below subscribes to nothing.
    const AsyncValue<ConversationDetails> fetched = ref.watch(conversationDetailsProvider(chatId));
    if (const ConversationDetails* d = fetched.valueOrNull()) return *d;
    return ref.read(conversationDetailsCacheProvider)->get(chatId);
}

QString watchGroupNickname(const Ref& ref, const QString& chatId, const QString& userId)
{
    const std::optional<ConversationDetails> details = watchConversationDetails(ref, chatId);
    if (!details) return QString();
    for (const ConversationParticipant& p : details->participants)
        if (p.userId == userId) return p.groupNickname;
    return QString();
}

QList<ConversationParticipant> sortParticipantsByRole(const QList<ConversationParticipant>& participants)
{
    QList<ConversationParticipant> sorted = participants;
    // The sort must be stable to keep the input order within a role: member A, admin B, owner C,
    // admin D become C, B, D, A.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ConversationParticipant& a, const ConversationParticipant& b) {
        return roleRank(a.role) < roleRank(b.role);
    });
    return sorted;
}

QString effectiveGroupName(const QString& groupNickname, const QString& displayName)
{
    // A nickname of only spaces trims to nothing and gives the display name.
    const QString trimmed = groupNickname.trimmed();
    return trimmed.isEmpty() ? displayName : trimmed;
}
