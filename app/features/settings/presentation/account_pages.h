#pragma once
// The pages around the account: the account section (id, sign-in identity, adding an e-mail,
// deleting the account behind the typed "DELETE"), the device list with each device's detail
// and removal, and the blocked users with their unblock buttons.

#include "app/core/providers/auth_credential.h"
#include "app/core/providers/device_api.h"
#include "app/features/settings/presentation/settings_pages.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

class AccountManagementDesktop : public QWidget {
    Q_OBJECT
public:
    AccountManagementDesktop(ProviderContainer& scope, BindEmailOpener bindEmail,
                             QWidget* parent = nullptr);
    // Label → value of the card's rows, and whether "Add email" is offered.
    QList<std::pair<QString, QString>> rows() const { return rows_; }
    bool offersBindEmail() const { return offersBind_; }

    Task<void> startBindEmail();
    Task<void> confirmDeleteAccount();

private:
    void rebuild();

    ProviderContainer& scope_;
    BindEmailOpener bindEmail_;
    std::optional<AuthCredential> credential_;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
    QList<std::pair<QString, QString>> rows_;
    bool offersBind_ = false;
    std::vector<ProviderSubscription> subs_;
};

// "android"/"ios" a phone, "macos"/"windows"/"linux" a computer, anything else other devices.
enum class DevicePlatformKind { phone, computer, other };
DevicePlatformKind devicePlatformKind(const QString& platform);
QIcon devicePlatformIcon(const QString& platform);

class DeviceListDesktop : public QWidget {
    Q_OBJECT
public:
    explicit DeviceListDesktop(ProviderContainer& scope, QWidget* parent = nullptr);
    // One entry per shown row: its title line, then its further lines.
    QList<QStringList> rowTexts() const { return rowTexts_; }
    QList<QWidget*> rowWidgets() const { return rowWidgets_; }
    void openDetail(const DeviceListItem& device);

private:
    void rebuild();
    QWidget* deviceRow(const DeviceListItem& device);

    ProviderContainer& scope_;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
    QList<QStringList> rowTexts_;
    QList<QWidget*> rowWidgets_;
    std::vector<ProviderSubscription> subs_;
};

class DeviceDetailDesktop : public QWidget {
    Q_OBJECT
public:
    DeviceDetailDesktop(ProviderContainer& scope, DeviceListItem device, QWidget* parent = nullptr);
    QString fingerprintText() const { return fingerprint_; }
    bool offersRemove() const { return !device_.isCurrent; }
    bool removing() const { return removing_; }
    bool encryptionKnown() const { return encryptionKnown_; }
    Task<void> remove();

private:
    void rebuild();

    ProviderContainer& scope_;
    DeviceListItem device_;
    bool encryptionOn_ = false;
    bool encryptionKnown_ = false;
    bool removing_ = false;
    QString fingerprint_;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
};

class BlockedUsersDesktop : public QWidget {
    Q_OBJECT
public:
    explicit BlockedUsersDesktop(ProviderContainer& scope, QWidget* parent = nullptr);
    // The names shown, in row order (the id while the profile is not loaded).
    QStringList names() const;
    bool empty() const { return rows_.isEmpty(); }
    Task<void> unblock(QString userId);

private:
    void rebuild();

    ProviderContainer& scope_;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
    QList<QPointer<QWidget>> rows_;
    std::vector<ProviderSubscription> subs_;
};

// Opens the device list / the blocked users as a modal over context, titled as the privacy
// page's rows are.
void openDeviceList(QWidget* context, ProviderContainer& scope);
void openBlockedUsers(QWidget* context, ProviderContainer& scope);
