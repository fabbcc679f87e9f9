#pragma once
// The signed-in user's own contact card: the QR card of their user link with the tagline of
// their profile, the scan hint and the share row; "Not signed in" without a user.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "app/core/widgets/shared/qr_card.h"
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QWidget>

#include <vector>

class QVBoxLayout;

class MyQrPage : public QWidget {
    Q_OBJECT
public:
    explicit MyQrPage(ProviderContainer& scope, QWidget* parent = nullptr);
    QrCard* card() const { return card_; }
    // The tagline the card shows ("No tagline set" when empty).
    QString tagline() const { return tagline_; }

private:
    void rebuild();

    ProviderContainer& scope_;
    QVBoxLayout* column_;
    QPointer<QWidget> content_;
    QPointer<QrCard> card_;
    QString tagline_;
    std::vector<ProviderSubscription> subs_;
};
