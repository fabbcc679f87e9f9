/*
 * Binds the update flow to real widgets and services. A wrapper around the main shell waits for
 * its first paint, then builds the ports and starts the check detached; the manual check builds
 * the same ports and is awaited by its caller. The ports hold the screen through a QPointer, which
 * turns null when the widget is destroyed, so late results find nothing to draw on. After an
 * update is installed, the restart is requested over the runner's channel.
 */
#include "app/features/app_update/presentation/app_update_pages.h"

#include "app/core/platform_channels/native_channel.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/router_view.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_update_dialog.h"
#include "app/features/app_update/data/app_version_api.h"
#include "app/features/app_update/logic/update_decision.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QCoreApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const Logger updatePagesLog{"appversion"};

// The start-up check runs once per process, however often the shell is built.
bool coldStartCheckDone = false;

// Runs detached, so both an empty answer and an exception end in the log.
Task<void> askRunnerToRelaunch()
{
    try {
        const NativeChannel channel(runnerMessenger(), NativeChannelNames::update);
        const auto relaunched = co_await channel.tryInvoke(QStringLiteral("relaunch")); // named: see platform/async/task.h
        if (!relaunched)
            updatePagesLog.w("no runner to restart the updated program");
    } catch (...) {
        updatePagesLog.w("restart request failed", std::current_exception());
    }
}

} // namespace

// Adding the child to the layout makes this widget its parent, so the two are destroyed together.
ColdStartUpdateCheck::ColdStartUpdateCheck(QWidget* child, std::function<void(QWidget*)> check, QWidget* parent)
    : QWidget(parent), check_(std::move(check))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

void ColdStartUpdateCheck::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // Paint events recur; this flag lets one wrapper queue the check once, while
    // coldStartCheckDone covers wrappers built later.
    if (painted_) return;
    painted_ = true;
    // After the frame has gone out, and only while this shell is still there.
    QTimer::singleShot(0, this, [this] {
        // The process-wide flag is set here, not in paintEvent. If the shell is destroyed before
        // the timer fires, Qt drops the call and the next shell can still run the check.
        if (coldStartCheckDone || !check_) return;
        coldStartCheckDone = true;
        check_(this);
    });
}

UpdatePromptPorts updatePromptPortsFor(QPointer<QWidget> context, ShowAppUpdateDialog showDialog)
{
    UpdatePromptPorts ports;
    if (!showDialog) showDialog = showAppUpdateDialog;
    // The stage holder of the dialog these ports showed, which names the dialog to close.
    auto shown = std::make_shared<QPointer<AppUpdateStageHolder>>();
    // A coroutine lambda reads its captures from the closure itself, so the ports must outlive the
    // dialog; showUpdatePrompt keeps them in its state for that time.
    ports.showDialog = [context, showDialog, shown](AppUpdateDialogArgs args) -> Task<void> {
        if (!context) co_return;
        *shown = args.stage;
        co_await showDialog(context.data(), std::move(args));
    };
    // `shown` is shared with showDialog above and is null until a dialog has been shown. As a
    // QPointer it also turns null once the prompt destroys the holder.
    ports.closeDialog = [context, shown] {
        if (context) closeAppUpdateDialog(context.data(), shown->data());
    };
    ports.openUrl = [](const QString& url) { return TolvekApp::openExternalUrl(url); };
    ports.showError = [context](const QString& text) {
        if (context) showAppSnack(context.data(), text, AppSnackType::error);
    };
    ports.showSuccess = [context](const QString& text) {
        if (context) showAppSnack(context.data(), text, AppSnackType::success);
    };
    ports.mounted = [context] { return !context.isNull(); };
    ports.runUpdate = [](HttpCancelToken token, QString url, std::function<void()> onInstalling,
                         DownloadProgress onProgress, int64_t code) {
        DesktopUpdateSettings settings = DesktopUpdateSettings::forThisProcess();
        // The restart request is not awaited, so the updater does not learn whether the runner
        // answered.
        settings.restart = [] { fireAndForget("appversion.restart", askRunnerToRelaunch()); };
        return downloadAndInstallDesktopUpdate(settings, token, url, onInstalling, onProgress, code);
    };
    // Read once here; a later language change does not reach a prompt already built from these
    // ports.
    ports.languageTag = activeAppLocale().toLanguageTag();
    return ports;
}

UpdateCheckPorts updateCheckPortsFor(ProviderContainer& scope, QPointer<QWidget> context, ShowAppUpdateDialog showDialog)
{
    UpdateCheckPorts ports;
    std::shared_ptr<AppVersionApi> api = scope.read(appVersionApiProvider);
    // The closure shares ownership of the API object, keeping it alive as long as the ports.
    ports.fetch = [api](QString label) { return api->fetch(label); };
    ports.applicationVersion = QCoreApplication::applicationVersion();
    ports.platformLabel = updatePlatformLabel();
    ports.prompt = updatePromptPortsFor(context, std::move(showDialog));
    return ports;
}

void addColdStartUpdateCheck(RoutePages& pages, ProviderContainer& scope, ShowAppUpdateDialog showDialog)
{
    // Kept as a plain pointer in the page registration, so the container must outlive the pages
    // and any shell built from them.
    ProviderContainer* s = &scope;
    pages.wrapShell(app_paths::mainShell, [s, showDialog](QWidget* framed, const RouteState&, AppRouter&) {
        // The ports are built when the check fires, not at registration, so they take the language
        // active then. `context` is the wrapper itself, and its destruction is what makes
        // `mounted` false.
        return new ColdStartUpdateCheck(framed, [s, showDialog](QWidget* context) {
            fireAndForget("appversion.coldstart",
                          runColdStartUpdateCheck(updateCheckPortsFor(*s, QPointer<QWidget>(context), showDialog)));
        });
    });
}

Task<void> runManualUpdateCheckFrom(ProviderContainer& scope, QPointer<QWidget> context, ShowAppUpdateDialog showDialog)
{
    co_await runManualUpdateCheck(updateCheckPortsFor(scope, context, std::move(showDialog)));
}
