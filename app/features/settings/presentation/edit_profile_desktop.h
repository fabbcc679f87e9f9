#pragma once
// The profile section: the signed-in user's avatar (picked, cropped and uploaded on a click),
// nickname and tagline with a Save button while they differ from what was loaded, the account
// id, and the door to the own contact card. Saving refreshes every cache showing the user.

#include "app/core/widgets/shared/kit_motion.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class AppButton;
class PanelEditableRow;
class QLabel;
class UnifiedAvatar;

// The 80 avatar with "Change" fading in over it on hover, or a spinner while uploading.
class ProfileAvatarPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 80;
    ProfileAvatarPicker(ProviderContainer& scope, std::function<void()> onClick, QWidget* parent = nullptr);
    void setAvatar(const QString& name, const QString& url);
    void setUploading(bool uploading);
    bool uploading() const { return uploading_; }
    // The "Change" overlay's opacity.
    double overlay() const { return hover_.value(); }
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ProviderContainer& scope_;
    std::function<void()> onClick_;
    QPointer<UnifiedAvatar> avatar_;
    QWidget* spinner_;
    KitTween hover_;
    bool uploading_ = false;
    QString name_;
    QString url_;
};

class EditProfileDesktop : public QWidget {
    Q_OBJECT
public:
    explicit EditProfileDesktop(ProviderContainer& scope, QWidget* parent = nullptr);

    PanelEditableRow* nicknameRow() const { return nickname_; }
    PanelEditableRow* bioRow() const { return bio_; }
    AppButton* saveButton() const { return save_; }
    ProfileAvatarPicker* avatarPicker() const { return picker_; }
    QLabel* nameLabel() const { return name_; }
    QWidget* qrButton() const { return qr_; }
    bool dirty() const;
    bool saving() const { return saving_; }
    // Whether the first read of the own profile ended, however it ended.
    bool profileLoaded() const { return *loadDone_; }

    Task<void> save();
    Task<void> pickAndUploadAvatar();
    void openContactCard();

private:
    Task<void> loadProfile();
    // Also once the page has closed: the user's new name and avatar reach every view.
    static void refreshIdentityCaches(ProviderContainer& scope);
    void sync();
    QString nicknameText() const;
    QString bioText() const;
    void setFields(const QString& nickname, const std::optional<QString>& bio);

    ProviderContainer& scope_;
    PanelEditableRow* nickname_;
    PanelEditableRow* bio_;
    AppButton* save_;
    QWidget* footer_;
    ProfileAvatarPicker* picker_;
    QLabel* name_;
    QWidget* qr_;
    bool saving_ = false;
    bool uploading_ = false;
    std::optional<QString> pendingAvatar_;
    QString baselineNickname_;
    QString baselineBio_;
    std::shared_ptr<bool> loadDone_ = std::make_shared<bool>(false);
    std::vector<ProviderSubscription> subs_;
};
