#pragma once
// One account as the user sees it (a person, an agent or the user's own): avatar, name, remark,
// tagline, its id and kind, and the actions that fit it (start a chat, add or delete the
// friend, silence it, report or block it, manage the user's own agent). Shown in a sheet whose
// title bar carries the share button; it keeps no state and follows what it watches.
//
//   co_await pushAsModal(this, new UserProfilePage(scope, userId), {.title = l10n.chatProfile()});

#include "app/features/profile/logic/profile_rules.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>
#include <vector>

class QVBoxLayout;

class UserProfilePage : public QWidget {
    Q_OBJECT
public:
    UserProfilePage(ProviderContainer& scope, QString peerId, QWidget* parent = nullptr);

    enum class Shown { loading, content, gone, error };
    Shown shown() const { return shown_; }
    const QString& peerId() const { return peerId_; }
    // The facts the content was last drawn from.
    const ProfileFacts& facts() const { return facts_; }
    // The screen the sheet was opened over: notices that outlive the sheet go there.
    void setOpener(QWidget* opener) { opener_ = opener; }

private:
    void render();
    void showView(QWidget* view, Shown shown);
    QWidget* buildContent(const UserProfile& profile);
    QWidget* buildHeader(const UserProfile& profile, const QString& displayName, const QString& remark);
    QWidget* buildInfoCard(const UserProfile& profile);
    QWidget* buildTile(ProfileTile tile, const UserProfile& profile, const QString& displayName);
    QWidget* buildGone(const std::optional<UserProfile>& cached);
    QWidget* buildError(const std::exception_ptr& error);
    ProfileFacts factsFor(const UserProfile& profile) const;
    std::optional<QString> directChatId() const;
    void followOwner(const QString& ownerId);
    void putShareAction(std::optional<UserProfile> profile);

    Task<void> startChat(QString displayName, bool agent);
    Task<void> editRemark(QString current);
    Task<void> deleteFriend(QString displayName);
    Task<void> manageAgent(UserProfile profile);
    Task<void> shareCard(UserProfile profile);
    Task<void> openDnd();
    Task<void> openModeration(QString nickname);
    void openAddContact();
    void dismiss(QVariant result = {});

    ProviderContainer& scope_;
    QString peerId_;
    Shown shown_ = Shown::loading;
    ProfileFacts facts_;
    QVBoxLayout* column_;
    QPointer<QWidget> view_;
    QPointer<QWidget> opener_;
    std::optional<UserProfile> shareProfile_;
    QPointer<QWidget> share_;
    QString ownerFollowed_;
    std::vector<ProviderSubscription> subs_;
    std::optional<ProviderSubscription> ownerSub_;
};
