#include "app/features/chat/logic/room/group_announcement_dismissals.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

GroupAnnouncementDismissals::GroupAnnouncementDismissals(std::shared_ptr<PreferenceStore> store, QString userId)
    : StateNotifier({}), store_(std::move(store)), userId_(std::move(userId))
{
    if (!store_ || userId_.isEmpty()) return;
    const std::optional<QString> raw = store_->getString(kKeyPrefix + userId_);
    if (!raw) return;
    QMap<QString, int64_t> map;
    try {
        const Json j = Json::parse(raw->toStdString());
        // One bad entry is skipped; the others stay.
        if (j.is_object())
            for (const auto& [chat, rev] : j.items())
                if (rev.is_number_integer()) map.insert(QString::fromStdString(chat), rev.get<int64_t>());
    } catch (const std::exception& e) {
        debugPrint(std::string("[chat_room] dismissed announcements unreadable: ") + e.what());
    }
    setState(map);
}

void GroupAnnouncementDismissals::dismiss(const QString& chatId, int64_t revision)
{
    if (revision <= 0 || chatId.isEmpty() || state().value(chatId, 0) >= revision) return;
    QMap<QString, int64_t> next = state();
    next.insert(chatId, revision);
    setState(next);
    if (!store_ || userId_.isEmpty()) return;
    Json j = Json::object();
    for (auto it = next.cbegin(); it != next.cend(); ++it) j[it.key().toStdString()] = it.value();
    store_->setString(kKeyPrefix + userId_, QString::fromStdString(j.dump()));
}

const NotifierProvider<GroupAnnouncementDismissals> groupAnnouncementDismissalsProvider{
    "groupAnnouncementDismissals", [](Ref& ref) {
        return std::make_shared<GroupAnnouncementDismissals>(ref.read(preferenceStoreProvider), ref.watch(authUserIdProvider));
    }};

bool groupAnnouncementBannerVisible(int64_t currentRevision, int64_t dismissedRevision, qsizetype announcementCount)
{
    return announcementCount > 0 && dismissedRevision < currentRevision;
}
