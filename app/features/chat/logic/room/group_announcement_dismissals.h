#pragma once
// The announcement revision the user last hid per group, kept per signed-in user as JSON under
// "group_announcement_dismissed:" + user id. A dismissal only ever grows, so the banner stays
// hidden until the service reports a higher revision; revision 0 (details unknown) records
// nothing.
//
//   scope.read(groupAnnouncementDismissalsProvider.notifier)->dismiss(chatId, details.announcementRevision);
//   bool show = groupAnnouncementBannerVisible(revision, scope.read(groupAnnouncementDismissalsProvider).value(chatId), n);

#include "platform/state/state.h"

#include <QMap>
#include <QString>

#include <memory>

class PreferenceStore;

class GroupAnnouncementDismissals : public StateNotifier<QMap<QString, int64_t>> {
public:
    static inline const QString kKeyPrefix = QStringLiteral("group_announcement_dismissed:");

    // Reads the stored map; an unreadable value counts as empty.
    GroupAnnouncementDismissals(std::shared_ptr<PreferenceStore> store, QString userId);
    void dismiss(const QString& chatId, int64_t revision);

private:
    std::shared_ptr<PreferenceStore> store_;
    QString userId_;
};

extern const NotifierProvider<GroupAnnouncementDismissals> groupAnnouncementDismissalsProvider;

// At least one announcement and a stored dismissal (0 when none) below the current revision.
bool groupAnnouncementBannerVisible(int64_t currentRevision, int64_t dismissedRevision, qsizetype announcementCount);
