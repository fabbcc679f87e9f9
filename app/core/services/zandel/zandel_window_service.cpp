/*
 * Sends open and close requests for mini-app windows to the native runner and mirrors the windows
 * the runner reports. The two directions are separate: openOrFocus does not add its host to the
 * mirror, which changes when applyZandelWindowsReport hands a report to applyNative. Opening waits
 * for the runner's answer, while closing is started and left to finish by itself.
 */
#include "app/core/services/zandel/zandel_window_service.h"

#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/zandel/zandel_auth.h"
#include "app/core/text/zandel_link.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QFile>

namespace {

constexpr Logger windowLog{"zandel.window"};

// A missing or unreadable file gives an empty array, which zandelOpenArguments treats as no mark.
QByteArray readMark(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Closing never fails for the caller: a missing channel or a runner error is only logged.
Task<void> invokeClose(QString method, QVariant arguments)
{
    // The callers detach this coroutine and await nothing, so errors have to be caught here.
    // Method and arguments are taken by value because the caller has returned by the time the
    // runner answers.
    try {
        co_await NativeChannel(runnerMessenger(), NativeChannelNames::zandel).tryInvoke(method, arguments);
    } catch (const std::exception& e) {
        windowLog.w("closing a mini-app window failed", e);
    }
}

} // namespace

std::optional<QVariantMap> zandelOpenArguments(bool canDiscuss, bool dark, const std::optional<QString>& title,
                                               const QString& url, const std::optional<QString>& token,
                                               const QByteArray& mark)
{
    if (url.isEmpty()) return std::nullopt;
    const std::optional<QString> host = zandelHostKey(url);
    if (!host) return std::nullopt;
    const AppLocalizations& l10n = appL10n();
    QVariantMap args{
        {QStringLiteral("host"), *host},
        {QStringLiteral("url"), url},
        {QStringLiteral("title"), title.value_or(QString())},
        {QStringLiteral("dark"), dark},
        {QStringLiteral("reloadLabel"), l10n.zandelWindowReload()},
        {QStringLiteral("forwardLabel"), l10n.commonForward()},
        {QStringLiteral("navBackLabel"), l10n.viewerUrlBack()},
        {QStringLiteral("navForwardLabel"), l10n.viewerUrlForward()},
        {QStringLiteral("canDiscuss"), canDiscuss},
        {QStringLiteral("discussLabel"), l10n.zandelDiscuss()},
        // The runner puts the page's name in place of the literal placeholder.
        {QStringLiteral("micLabels"), QVariantMap{{QStringLiteral("title"), l10n.zandelMicRequestTitle(QStringLiteral("{name}"))},
                                                  {QStringLiteral("body"), l10n.zandelMicRequestBody(*host)},
                                                  {QStringLiteral("allow"), l10n.machineChannelAssetAllow()},
                                                  {QStringLiteral("deny"), l10n.zandelMicDeny()}}},
    };
    // Mark and token are left out of the map when empty, unlike the title, which is sent as an
    // empty string.
    if (!mark.isEmpty()) args.insert(QStringLiteral("mark"), mark);
    if (token && !token->isEmpty()) args.insert(QStringLiteral("token"), *token);
    return args;
}

ZandelWindowService::ZandelWindowService(TokenLoader token, QString markPath)
    : token_(std::move(token)), markPath_(std::move(markPath))
{
}

Task<bool> ZandelWindowService::openOrFocus(bool canDiscuss, bool dark, std::optional<QString> title, QString url)
{
    // This first call only tests the URL, before the mark and token are read. It returns true
    // because there is nothing to fall back to. The same URL passes the same test below, which is
    // why *args can be read there without another check.
    if (!zandelOpenArguments(canDiscuss, dark, title, url, std::nullopt, {})) co_return true;
    const QByteArray mark = readMark(markPath_);
    std::optional<QString> token;
    if (token_) {
        // A failed token read does not stop the window: token stays unset and "open" goes out
        // without that key.
        try {
            token = co_await token_();
        } catch (const std::exception& e) {
            windowLog.w("reading the access token failed", e);
        }
    }
    const std::optional<QVariantMap> args = zandelOpenArguments(canDiscuss, dark, title, url, token, mark);
    try {
        const std::optional<QVariant> answer =
            co_await NativeChannel(runnerMessenger(), NativeChannelNames::zandel).tryInvoke(QStringLiteral("open"), *args);
        // Only the presence of an answer counts, not its content; no answer gives false and lets
        // the caller fall back.
        co_return answer.has_value();
    } catch (const PlatformException& e) {
        windowLog.w("the runner refused to open a mini-app window", e);
        // The runner did serve the channel, so a refusal must not start the caller's fallback.
        co_return true;
    }
}

void ZandelWindowService::closeByHost(const QString& host)
{
    if (host.isEmpty()) return;
    fireAndForget("zandel.close", invokeClose(QStringLiteral("close"), QVariantMap{{QStringLiteral("host"), host}}));
}

void ZandelWindowService::closeAll() { fireAndForget("zandel.closeAll", invokeClose(QStringLiteral("closeAll"), QVariant())); }

const Provider<std::shared_ptr<ZandelWindowService>> zandelWindowServiceProvider{
    "zandelWindowService", [](Ref& ref) {
        std::shared_ptr<SecureStore> secure = ref.read(secureStoreProvider);
        // The service gets a loader and not a token, so each opening reads the token stored at
        // that moment.
        return std::make_shared<ZandelWindowService>([secure] { return storedAccessToken(*secure); });
    }};

QSet<QString> ZandelDesktopWindows::activeHosts() const
{
    return focused_ ? QSet<QString>{*focused_} : QSet<QString>{};
}

void ZandelDesktopWindows::applyNative(const QStringList& hosts, const std::optional<QString>& focused)
{
    // As a set, the report loses order and duplicates: "a, b" followed by "b, a, a" with the same
    // focus counts as no change, and no listener is called.
    const QSet<QString> next(hosts.begin(), hosts.end());
    if (next == hosts_ && focused == focused_) return;
    hosts_ = next;
    focused_ = focused;
    // Listeners may add or remove listeners while they run, which would upset a loop over
    // listeners_ itself. With the copy, one removed during the round may still be called once
    // more. Both fields are set before this, so listeners read the new state.
    const std::map<int, Listener> listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        if (listener) listener();
}

int ZandelDesktopWindows::addListener(Listener listener)
{
    // Ids count up and are not reused, so removing an old id a second time cannot hit a newer
    // listener.
    const int id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void ZandelDesktopWindows::removeListener(int id) { listeners_.erase(id); }

const Provider<std::shared_ptr<ZandelDesktopWindows>> zandelDesktopWindowsProvider{
    "zandelDesktopWindows", [](Ref&) { return std::make_shared<ZandelDesktopWindows>(); }};

void applyZandelWindowsReport(ZandelDesktopWindows& windows, const QVariant& arguments)
{
    // Arguments that are not a map become an empty map, so such a report empties the mirror
    // instead of leaving the old hosts in place.
    const QVariantMap map = arguments.toMap();
    QStringList hosts;
    // Items that are not text are skipped one by one: "a" and 3 give just "a".
    for (const QVariant& item : map.value(QStringLiteral("hosts")).toList())
        if (item.typeId() == QMetaType::QString) hosts.append(item.toString());
    const QVariant focused = map.value(QStringLiteral("focused"));
    windows.applyNative(hosts, focused.typeId() == QMetaType::QString ? std::optional<QString>(focused.toString()) : std::nullopt);
}
