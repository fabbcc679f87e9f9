#pragma once
// The QR step: the code of a QR sign-in run with its shrinking expiry bar, the scanning
// account once the phone has scanned, and a refresh disc over the dimmed code when the run
// ended without signing in. Signing in changes the session and the router moves on.

#include "app/features/auth/logic/qr_login_controller.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedLayout;

inline constexpr int kQrCrossFadeMs = 220;
inline constexpr int kQrRefreshHoverMs = 150;

// The QR image of a text: error correction L, 10 px quiet margin, dark grey square modules.
QImage renderQrCode(const QString& content, int size);

class QrLoginPage : public QWidget {
    Q_OBJECT
public:
    // The application version, read once the page shows; tests pass their own.
    using VersionReader = std::function<Task<QString>()>;

    QrLoginPage(ProviderContainer& scope, std::function<void()> onBack, VersionReader readVersion = {},
                QWidget* parent = nullptr);
    ~QrLoginPage() override;

    const QrLoginState& state() const { return state_; }
    std::shared_ptr<QrLoginController> controller() const { return controller_; }
    QLabel* hint() const { return hint_; }
    QWidget* slotArea() const { return slot_; }
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startUp();
    void render();
    QString hintText() const;
    void fadeOutHint();
    QWidget* buildSlot();

    ProviderContainer& scope_;
    std::function<void()> onBack_;
    VersionReader readVersion_;
    std::shared_ptr<QrLoginController> controller_;
    QrLoginState state_;
    QLabel* title_;
    QWidget* slot_;
    QLabel* hint_;
    QWidget* slotContent_ = nullptr;
    QString slotKey_;
    QString shownPhase_;
    int64_t expiryStartMs_ = 0;
    bool shownOnce_ = false;
};

// The scan-to-sign-in icon the credential picker puts in the login window's corner.
class ScanLoginCornerIcon : public QWidget {
    Q_OBJECT
public:
    explicit ScanLoginCornerIcon(std::function<void()> onPressed, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> onPressed_;
    bool hovered_ = false;
};
