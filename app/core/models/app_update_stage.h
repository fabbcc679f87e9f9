#pragma once
// The stage of a running in-app update, shown by the update dialog; none means the offer itself.

#include <QObject>
#include <QString>

#include <QtGlobal>
#include <functional>
#include <optional>
#include <variant>

struct AppUpdateDownloading {
    qint64 received = 0;
    qint64 total = 0; // 0 when unknown
    bool operator==(const AppUpdateDownloading&) const = default;
};

struct AppUpdateInstalling {
    bool operator==(const AppUpdateInstalling&) const = default;
};

struct AppUpdateFailed {
    bool operator==(const AppUpdateFailed&) const = default;
};

using AppUpdateStage = std::variant<AppUpdateDownloading, AppUpdateInstalling, AppUpdateFailed>;

// A stage the update flow sets and the dialog follows.
class AppUpdateStageHolder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<AppUpdateStage>& value() const { return value_; }
    // Emits only when the stage differs from the current one.
    void set(std::optional<AppUpdateStage> stage);

signals:
    void changed();

private:
    std::optional<AppUpdateStage> value_;
};

// What the update dialog is shown with: the offer, and the running stage when a holder is given.
struct AppUpdateDialogArgs {
    QString description;
    bool forced = false;
    std::optional<qint64> localBuild;
    std::function<void()> onStart;
    qint64 versionCode = 0;
    QString versionName;
    AppUpdateStageHolder* stage = nullptr;
    std::function<void()> onCancel;
    std::function<void()> onBrowser;
};
