#pragma once
// The contact card of a person or an agent: avatar, name, the QR code of the app's own user
// link, and the profile's web link under it, copied on a click or a right click with a check
// shown only when the copy succeeded.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/async/task.h"
#include "platform/state/state.h"
#endif

#include <QImage>
#include <QWidget>

#include <optional>

class AckSwap;
class QLabel;

struct QrCardInputs {
    QString userId;
    QString name;
    QString avatarUrl;
    QString subtitle;
    QString footnote;
};

class QrCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQrSide = 220;
    static constexpr int kQrQuiet = 10;

    QrCard(ProviderContainer& scope, QrCardInputs inputs, QWidget* parent = nullptr);

    // "halvorn://u/<id>", the id percent-encoded as one path segment.
    static QString userLink(const QString& userId);
    // The secure web link "<web origin>/u/<id>".
    static QString shareUrl(const QString& userId);
    // The code of the payload, kQrSide square with a quiet margin; none when it cannot be made.
    static std::optional<QImage> renderQr(const QString& payload, int side = kQrSide, int quiet = kQrQuiet);

    bool qrFailed() const { return !qr_; }
    QString nameText() const;
    bool acknowledged() const;
    // The share row's press, left or right button alike.
    Task<void> copyShareLink();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* shareRow(bool acknowledged, std::function<void()> trigger);

    QrCardInputs inputs_;
    std::optional<QImage> qr_;
    AckSwap* share_ = nullptr;
    std::function<void()> trigger_;
};
