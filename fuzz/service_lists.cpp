// The service's lists as the app reads its answers: friends and friend requests, a moments page
// (also the form the feed cache keeps) and the own devices. The input is the answer's envelope.
#include "app/core/models/friendship.h"
#include "app/core/providers/device_api.h"
#include "app/features/contacts/data/friend_models.h"
#include "app/features/moments/data/moment_item.h"

#include <QByteArray>

#include <cstdint>
#include <exception>

namespace {

// Each element under data.<key> through its reader, the way the repositories walk the lists.
template <typename Read> void readList(const Json& envelope, const char* key, Read read)
{
    try {
        const Json* data = json::find(envelope, "data");
        if (!data) return;
        const Json list = json::read<Json>(json::asObject(*data, "data"), key, Json::array());
        for (const Json& item : json::asArray(list, key)) read(item);
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<Json> envelope = json::tryParse(bytes.toStdString());
    if (!envelope) return 0;
    readList(*envelope, "friends", [](const Json& j) { (void)Friendship::fromJson(j); });
    readList(*envelope, "requests", [](const Json& j) { (void)FriendRequest::fromJson(j); });
    readList(*envelope, "users", [](const Json& j) { (void)SearchResult::fromJson(j); });
    readList(*envelope, "moments", [](const Json& j) {
        const MomentItem m = MomentItem::fromJson(json::asObject(j, "moments"));
        (void)MomentItem::fromJson(m.toJson());
        (void)m.copyWith({.likedByMe = !m.likedByMe, .reactionCount = m.reactionCount + 1});
    });
    readList(*envelope, "devices", [](const Json& j) {
        if (j.is_object()) (void)DeviceListItem::fromJson(j);
    });
    return 0;
}
