#include "app/app_entry.h"

#include "app/core/platform_channels/exit_request.h"
#include "app/core/platform_channels/native_channel.h"
#include "platform/async/fire_and_forget.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString serviceOrigin;

// Until the sign-in screens land, the login-mode window shows the product name.
void showLoginPlaceholder(QWidget* content)
{
    auto* layout = new QVBoxLayout(content);
    auto* name = new QLabel(QStringLiteral("Halvorn"), content);
    name->setObjectName(QStringLiteral("productName"));
    name->setAlignment(Qt::AlignCenter);
    QFont font = name->font();
    font.setPixelSize(32);
    font.setBold(true);
    name->setFont(font);
    layout->addStretch();
    layout->addWidget(name);
    layout->addStretch();
}

Task<void> enterLoginMode()
{
    NativeChannel window(runnerMessenger(), NativeChannelNames::window);
    co_await window.tryInvoke(QString::fromLatin1("setLoginMode"));
}

void exitRequested(void (*done)(void*), void* context)
{
    runExitRequest([done, context] { done(context); });
}

} // namespace

QString halvornServiceOrigin()
{
    return serviceOrigin;
}

extern "C" __attribute__((visibility("default"))) int halvorn_app_entry(const HalvornHost* host, HalvornApp* app)
{
    if (!host || !app || host->abi != HALVORN_APP_ABI) return 0;
    setRunnerMessenger(host->messenger);
    serviceOrigin = QString::fromUtf8(host->serviceOrigin ? host->serviceOrigin : "");
    app->exitRequested = &exitRequested;
    if (host->content) showLoginPlaceholder(host->content);
    fireAndForget("app.window", enterLoginMode());
    return HALVORN_APP_ABI;
}
