#pragma once
// The device picker: the user's other devices, which of them can give their history now, the
// plaintext notice while encryption is off, and "Start sync", which asks the chosen device and
// closes the picker. The privacy page opens it with `openSyncHistoryDesktop`.
//
//   fireAndForget("history_sync.picker", openSyncHistoryDesktop(scope, this));

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "app/core/providers/device_api.h"
#include "platform/async/task.h"
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QWidget>

#include <optional>

class AppButton;
class QVBoxLayout;

// What a row shows of a device: online means seen less than 5 whole minutes ago; with
// encryption on a device is selectable once it has published keys, with it off once online.
struct HistoryDeviceRow {
    bool online = false;
    bool selectable = false;
    QString status;
    QString label; // "Linux · dev-1"
};
HistoryDeviceRow historyDeviceRow(const DeviceListItem& device, bool encryptionOn, int64_t nowMs);

// The amber box: the history travels readable through the server.
class PlaintextSyncNotice : public QWidget {
    Q_OBJECT
public:
    explicit PlaintextSyncNotice(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SyncHistoryDesktop : public QWidget {
    Q_OBJECT
public:
    explicit SyncHistoryDesktop(ProviderContainer& scope, QWidget* parent = nullptr);

    bool encryptionOn() const { return encryptionOn_; }
    const std::optional<QString>& selected() const { return selected_; }
    bool starting() const { return starting_; }
    AppButton* startButton() const { return start_; }
    // The row of a device, by its id (object name "history-device-<id>").
    QWidget* rowOf(const QString& deviceId) const;
    void select(const QString& deviceId);
    void start();

private:
    void showDevices(const AsyncValue<QList<DeviceListItem>>& devices);
    QWidget* deviceList(const QList<DeviceListItem>& others);
    void applyStart();

    ProviderContainer& scope_;
    bool encryptionOn_ = false;
    std::optional<QString> selected_;
    bool starting_ = false;
    QList<DeviceListItem> shown_;
    QList<QPointer<QWidget>> rows_;
    QVBoxLayout* body_;
    QWidget* current_ = nullptr;
    AppButton* start_;
    std::vector<ProviderSubscription> subs_;
};

// Opens the picker as a modal titled "Sync history from another device" over context's window;
// completes when it closes.
Task<void> openSyncHistoryDesktop(ProviderContainer& scope, QWidget* context);
