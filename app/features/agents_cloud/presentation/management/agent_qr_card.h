#pragma once
// The QR contact card through which others add an agent as a friend: the shared card with the
// agent's chat user id (not its agent id), its name and picture, its bio or "No tagline set",
// and the scan hint; and the full-screen page around it.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>

#include <functional>
#include <QWidget>

class QrCard;

class AgentQrCard : public QWidget {
    Q_OBJECT
public:
    AgentQrCard(ProviderContainer& scope, QString userId, QString name, QString avatarUrl, QString bio, QWidget* parent = nullptr);
    QrCard* card() const { return card_; }

private:
    QrCard* card_;
};

class AgentQrPage : public QWidget {
    Q_OBJECT
public:
    AgentQrPage(ProviderContainer& scope, QString userId, QString name, QString avatarUrl, QString bio,
                std::function<void()> onBack, QWidget* parent = nullptr);
    AgentQrCard* card() const { return card_; }

private:
    AgentQrCard* card_;
};
