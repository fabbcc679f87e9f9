/*
 * Runs the process-wide crash-report client around one shared ClientState. initSentry parses the
 * DSN, fills the state, installs the terminate handler and starts sending what an earlier run left
 * on disk. The capture functions build an event from the state, and send filters it and posts it
 * in the background. A fatal error takes another path: onTerminate filters the event and writes it
 * to a file, which sendPending posts at a later start and deletes once sent.
 */
#include "app/core/crash_reports/crash_reporting.h"

#include "app/core/crash_reports/crash_filter.h"
#include "platform/async/fire_and_forget.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

constexpr Logger crashLog{"crash_reports"};

struct Ingest {
    QString storeUrl;
    QString publicKey;
};

// stopCrashReporting replaces this as a whole, so a field added here is reset with the rest. The
// HTTP client is shared because running posts hold their own reference and can outlive a stop.
struct ClientState {
    bool enabled = false;
    CrashReportOptions options;
    Ingest ingest;
    std::optional<QString> userId;
    std::shared_ptr<HttpClient> http;
    std::terminate_handler previousTerminate = nullptr;
};

ClientState& state()
{
    static ClientState s;
    return s;
}

// Splits the DSN into the address to post to and the key. User "abc" and path "/42" give the path
// "/api/42/store/" and the key "abc"; host and port are kept. An empty DSN, a missing user or a
// last path segment that is not a number gives none, so a trailing slash is refused too.
std::optional<Ingest> ingestOf(const QString& dsn)
{
    const QUrl url(dsn, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty()) return std::nullopt;
    // Reports carry paths, texts and the user's id: they only ever travel encrypted.
    if (url.scheme() != u"https") return std::nullopt;
    const QString project = url.path().section(u'/', -1);
    bool numeric = false;
    project.toLongLong(&numeric);
    if (!numeric) return std::nullopt;
    // The key is taken out of the address here and travels in a request header instead.
    QUrl store = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    store.setPath(QStringLiteral("/api/") + project + QStringLiteral("/store/"));
    return Ingest{store.toString(), url.userName()};
}

// Reads the data folder from the state, so the options must be stored before this is called.
QString pendingDir()
{
    return QDir(state().options.dataDir).filePath(QStringLiteral("crash_reports"));
}

// Turns "St13runtime_error" into "std::runtime_error". A name that cannot be demangled, such as a
// plain C function's, is returned unchanged. The demangler allocates its result with malloc, hence
// std::free.
QString demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

CrashEvent newEvent()
{
    CrashEvent e;
    // Id128 gives 32 hex digits without braces or dashes; onTerminate also uses the id as a file
    // name.
    e.eventId = QUuid::createUuid().toString(QUuid::Id128);
    e.timestamp = QDateTime::currentDateTimeUtc();
    e.release = state().options.release;
    e.environment = state().options.environment;
    e.userId = state().userId;
    return e;
}

// Frames of the current thread, innermost first: module path and function as the loader knows them.
QList<CrashFrame> currentFrames()
{
    void* addresses[64];
    const int count = ::backtrace(addresses, 64);
    // The texts live in the one block that holds the array, so a single free releases them. If the
    // call fails the pointer is null and the frame list stays empty.
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(addresses, count), std::free);
    QList<CrashFrame> frames;
    for (int i = 0; symbols && i < count; ++i) {
        const QString line = QString::fromUtf8(symbols.get()[i]);
        const QString module = line.section(u'(', 0, 0);
        // From "/opt/prog(_Z3runv+0x1c) [0x55d0]" the module is "/opt/prog" and the function
        // "_Z3runv", shown as "run()". With "(+0x1c)" the name is empty and the function stays
        // none.
        const QString function = line.section(u'(', 1).section(u'+', 0, 0).section(u')', 0, 0);
        CrashFrame frame{QFileInfo(module).fileName(), module, std::nullopt};
        if (!function.isEmpty()) frame.function = demangled(function.toUtf8().constData());
        frames << frame;
    }
    return frames;
}

// Parameters are taken by value because the coroutine can outlive its caller. The result tells
// sendPending whether the file may be deleted.
Task<bool> post(std::shared_ptr<HttpClient> http, Ingest ingest, Json body)
{
    try {
        HttpRequestOptions request = HttpRequestOptions::withJson("POST", ingest.storeUrl, body);
        request.headers.set("X-Sentry-Auth", ("Sentry sentry_version=7, sentry_client=halvorn/1, sentry_key=" +
                                              ingest.publicKey).toUtf8());
        co_await http->send(std::move(request));
        co_return true;
    } catch (...) {
        // Offline or refused: the report is lost, the program goes on.
        crashLog.w("a crash report could not be sent", std::current_exception());
    }
    co_return false;
}

// Never fails: post() swallows its own failures.
Task<void> postDetached(std::shared_ptr<HttpClient> http, Ingest ingest, Json body)
{
    co_await post(std::move(http), std::move(ingest), std::move(body));
}

// Copies of the client and the ingest go into the detached task, so a later stopCrashReporting
// does not pull them away from a running post.
void send(CrashEvent event)
{
    ClientState& s = state();
    if (!s.enabled) return;
    std::optional<CrashEvent> filtered = beforeSendHook(std::move(event));
    if (!filtered) return;
    fireAndForget("crash_reports.send", postDetached(s.http, s.ingest, filtered->toJson()));
}

// Posts one file after another. A file that cannot be opened or sent stays for a later start,
// while one that does not parse to an object is deleted, as it would fail again each time. Nothing
// is filtered here, since onTerminate did that before writing.
Task<void> sendPending(std::shared_ptr<HttpClient> http, Ingest ingest, QString dir)
{
    for (const QFileInfo& file : QDir(dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile in(file.absoluteFilePath());
        if (!in.open(QIODevice::ReadOnly)) continue;
        const std::optional<Json> event = json::tryParse(in.readAll().toStdString());
        in.close();
        if (!event || !event->is_object()) {
            QFile::remove(file.absoluteFilePath());
            continue;
        }
        const bool sent = co_await post(http, ingest, *event);
        if (sent) QFile::remove(file.absoluteFilePath());
    }
}

// Written before the process ends; filtered now, so what waits on disk is already masked.
[[noreturn]] void onTerminate()
{
    // An exception must not leave a terminate handler, so a failure while writing is swallowed and
    // the process still aborts.
    try {
        // There is no current exception when std::terminate was called directly; a bare event then
        // stands in.
        CrashEvent event = std::current_exception() ? crashEventFor(std::current_exception()) : newEvent();
        event.level = QStringLiteral("fatal");
        // Guarantees a first exception, which the next line needs to hang the frames on.
        if (!event.exceptions) event.exceptions = QList<CrashException>{{QStringLiteral("std::terminate"), std::nullopt, {}}};
        (*event.exceptions)[0].frames = currentFrames();
        if (std::optional<CrashEvent> filtered = beforeSendHook(std::move(event))) {
            QDir().mkpath(pendingDir());
            // QSaveFile puts the file under its final name on commit, so an interrupted write
            // leaves no half-written .json for sendPending.
            QSaveFile out(QDir(pendingDir()).filePath(filtered->eventId + QStringLiteral(".json")));
            if (out.open(QIODevice::WriteOnly)) {
                out.write(QByteArray::fromStdString(filtered->toJson().dump()));
                out.commit();
            }
        }
    } catch (...) {
    }
    std::abort();
}

} // namespace

QString crashReportDsn()
{
    return QStringLiteral(HALVORN_CRASH_DSN_DEFAULT);
}

// While the client is on, new options are ignored and the first ones stay. A refused DSN returns
// before the state is touched.
bool initSentry(CrashReportOptions options)
{
    ClientState& s = state();
    if (s.enabled) return true;
    const std::optional<Ingest> ingest = ingestOf(options.dsn);
    if (!ingest) return false;
    // The DSN has been parsed by now, so the options can be moved. They must be in place before
    // pendingDir() is called below.
    s.options = std::move(options);
    s.ingest = *ingest;
    s.http = std::make_shared<HttpClient>(HttpClientOptions{.connectTimeoutMs = 15'000, .receiveTimeoutMs = 30'000});
    s.enabled = true;
    s.previousTerminate = std::set_terminate(onTerminate);
    fireAndForget("crash_reports.pending", sendPending(s.http, s.ingest, pendingDir()));
    return true;
}

bool crashReportingEnabled()
{
    return state().enabled;
}

void captureHandledFailure(const QString& area, const Json& extra, const QString& reason)
{
    if (!state().enabled) return;
    CrashEvent event = newEvent();
    event.message = area + QStringLiteral(": ") + reason;
    event.tags.insert(QStringLiteral("handled_failure"), area);
    event.stack = currentFrames();
    // The ingest expects each context to be an object, so a plain value is wrapped: {"attempt": 3}
    // becomes the context "attempt" with {"value": 3}. If extra is not an object, it adds nothing.
    if (extra.is_object())
        for (const auto& [key, value] : extra.items())
            event.contexts[key] = value.is_object() ? value : Json{{"value", value}};
    send(std::move(event));
}

// A null error is ignored because crashEventFor rethrows it, which needs a real exception. The
// event it returns has exactly one exception, so index 0 exists.
void captureUncaughtError(std::exception_ptr error)
{
    if (!state().enabled || !error) return;
    // The error carries no stack of its own: the capture point's stands in for it.
    CrashEvent event = crashEventFor(std::move(error));
    (*event.exceptions)[0].frames = currentFrames();
    send(std::move(event));
}

// Ignored while the client is off, so it has to follow initSentry. The id applies to events
// created afterwards.
void setSentryUser(const std::optional<QString>& userId)
{
    if (!state().enabled) return;
    state().userId = userId && !userId->isEmpty() ? userId : std::nullopt;
}

void stopCrashReporting()
{
    ClientState& s = state();
    // The handler is restored before the reset below, which clears the saved pointer. While the
    // client is off there is no saved handler to put back.
    if (s.enabled) std::set_terminate(s.previousTerminate);
    s = ClientState{};
}

// The error must not be null. Rethrowing it is the way to reach its type and text; the client need
// not be on, but release, environment and user are then at their defaults.
CrashEvent crashEventFor(std::exception_ptr error)
{
    CrashEvent event = newEvent();
    CrashException exception;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // typeid on the reference gives the thrown type, not std::exception.
        exception.type = demangled(typeid(e).name());
        exception.value = QString::fromUtf8(e.what());
    } catch (...) {
        // Works inside a handler, where an exception is current: a thrown 42 is reported as type
        // "int" with no value.
        const std::type_info* type = abi::__cxa_current_exception_type();
        exception.type = type ? demangled(type->name()) : QStringLiteral("unknown");
    }
    event.exceptions = QList<CrashException>{exception};
    return event;
}
