#pragma once
// The mini-app windows behind their channel: the manager, the one off-the-record profile they
// share (made at the first window), and the events sent back to the app.

#include "runner/web_engine/zandel/zandel_window_manager.h"

#include <QObject>

class BinaryMessenger;
class QWebEngineProfile;

class ZandelWindows : public QObject {
public:
    explicit ZandelWindows(BinaryMessenger* messenger);
    ~ZandelWindows() override;

    MethodReply handle(const MethodCall& call) { return manager_.handle(call); }
    ZandelWindowManager& manager() { return manager_; }

private:
    QWebEngineProfile* profile();
    void sendToApp(const QString& method, const QVariantMap& args);

    BinaryMessenger* messenger_;
    QWebEngineProfile* profile_ = nullptr;
    ZandelWindowManager manager_;
};
