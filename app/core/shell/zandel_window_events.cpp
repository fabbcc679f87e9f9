/*
 * Turns the runner's loosely typed window events into calls on typed actions. A windows report
 * goes straight to the mirror; an action event is matched by name, its arguments are read through
 * textOf, and the matching member of ZandelWindowActions is awaited. Unknown methods and action
 * names end without effect, as do actions that are unbound.
 */
#include "app/core/shell/zandel_window_events.h"

#include "app/core/services/zandel/zandel_window_service.h"
#include "app/core/shell/tolvek_app.h"
#include "platform/state/ports.h"

#include <QVariantMap>

namespace {

// A missing key and a value of another type both give an empty string; a reason sent as the number
// 5 is not converted to text.
QString textOf(const QVariantMap& args, const char* key)
{
    const QVariant value = args.value(QString::fromLatin1(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The references stay valid across the suspension because the caller awaits this task at once,
// keeping its action set and the url temporary alive.
Task<void> runAction(const ZandelWindowActions::UrlAction& action, QWidget* context, const QString& url)
{
    if (!action || url.isEmpty() || !context) co_return;
    co_await action(context, url);
}

} // namespace

const Provider<ZandelWindowActions> zandelWindowActionsProvider{"zandelWindowActions", [](Ref&) {
    ZandelWindowActions actions;
    actions.openExternal = [](QWidget*, QString url, bool) -> Task<void> {
        TolvekApp::openExternalUrl(url);
        co_return;
    };
    return actions;
}};
// The root binds every action; unbound, only openExternal works.
const PortDeclaration zandelWindowActionsPort = declarePort(
    zandelWindowActionsProvider, PORT_MEMBER(ZandelWindowActions, openExternal), PORT_MEMBER(ZandelWindowActions, forward),
    PORT_MEMBER(ZandelWindowActions, discuss), PORT_MEMBER(ZandelWindowActions, download),
    PORT_MEMBER(ZandelWindowActions, downloadFailed), PORT_MEMBER(ZandelWindowActions, engineUnavailable));

Task<void> handleZandelWindowEvent(ProviderContainer& scope, QWidget* context, QString method, QVariant arguments)
{
    if (method == QStringLiteral("onWindows")) {
        applyZandelWindowsReport(*scope.read(zandelDesktopWindowsProvider), arguments);
        co_return;
    }
    if (method != QStringLiteral("onAction")) co_return;
    const QVariantMap args = arguments.toMap();
    const QString action = textOf(args, "action");
    // Held by value in this coroutine's frame, so the chosen action stays alive while it is
    // awaited.
    const ZandelWindowActions actions = scope.read(zandelWindowActionsProvider);
    if (action == QStringLiteral("download")) {
        if (actions.download && context) {
            ZandelDownloadEvent download{textOf(args, "path"), textOf(args, "filename"), textOf(args, "mimeType"), textOf(args, "url")};
            co_await actions.download(context, std::move(download));
        }
    } else if (action == QStringLiteral("downloadFailed")) {
        if (actions.downloadFailed && context) co_await actions.downloadFailed(context, textOf(args, "reason"));
    } else if (action == QStringLiteral("engineUnavailable")) {
        // The one action that runs without a context, so whatever is bound here has to accept a
        // null widget.
        if (actions.engineUnavailable) co_await actions.engineUnavailable(context, textOf(args, "reason"));
    } else if (action == QStringLiteral("openExternal")) {
        const QString url = textOf(args, "url");
        // Only a real boolean true counts as a gesture; the string "true" or a missing value
        // counts as false.
        const QVariant gesture = args.value(QStringLiteral("userGesture"));
        if (actions.openExternal && !url.isEmpty() && context)
            co_await actions.openExternal(context, url, gesture.typeId() == QMetaType::Bool && gesture.toBool());
    } else if (action == QStringLiteral("forward")) {
        co_await runAction(actions.forward, context, textOf(args, "url"));
    } else if (action == QStringLiteral("discuss")) {
        co_await runAction(actions.discuss, context, textOf(args, "url"));
    }
}
