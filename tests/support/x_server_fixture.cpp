#include "tests/support/x_server_fixture.h"

#include "platform/prefs/preference_store.h"
#include "platform/process/child_process.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

namespace {

// The home, its XDG folders and a temporary folder, all under folder (made here).
void useFolders(QProcessEnvironment& env, const QString& folder)
{
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", ""}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"},
        {"XDG_CACHE_HOME", "/cache"}, {"XDG_STATE_HOME", "/state"}, {"TMPDIR", "/tmp"},
    };
    for (const auto& [name, sub] : folders) {
        const QString path = folder + QString::fromLatin1(sub);
        QDir().mkpath(path);
        env.insert(QString::fromLatin1(name), path);
    }
}

} // namespace

XServer::~XServer()
{
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        // A terminated Xvfb removes its lock and socket; a killed one leaves them to trip the
        // next server on that display.
        if (it->state() != QProcess::NotRunning) {
            it->terminate();
            if (!it->waitForFinished(5'000)) {
                it->kill();
                it->waitForFinished();
            }
        }
    }
}

QStringList XServer::keyringSession(const QString& program, const QStringList& args)
{
    QStringList line = {"--config-file=" HALVORN_TEST_BUS_CONFIG, "--", "bash", "-c",
                        "eval \"$(printf '%s\\n' test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)\"; "
                        "exec \"$0\" \"$@\"",
                        program};
    return line + args;
}

QString XServer::missing(const QStringList& programs)
{
    QStringList absent;
    for (const QString& p : programs)
        if (QStandardPaths::findExecutable(p).isEmpty()) absent.append(p);
    return absent.join(", ");
}

QProcess* XServer::launch(const QString& program, const QStringList& args)
{
    QProcess& p = processes_.emplace_back();
    p.setProcessEnvironment(env_);
    bindChildToParent(p);
    p.start(program, args);
    return p.waitForStarted() ? &p : nullptr;
}

bool XServer::start()
{
    // Xvfb picks a free display and writes its number on the given descriptor. Without
    // -noreset the server resets whenever its last client leaves (each probe of ours does),
    // and a program connecting during that reset fails with "cannot open display".
    QProcess& xvfb = processes_.emplace_back();
    // A test ended by a timeout or a crash takes its server along (and with it every window
    // program drawing on it) instead of leaving it running.
    bindChildToParent(xvfb);
    xvfb.start("Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    if (!testsupport::spinUntil([&] { return xvfb.canReadLine(); }, 10'000)) return false;
    display_ = ":" + QString::fromLatin1(xvfb.readLine().trimmed());
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("DISPLAY", display_);
    env_.remove("QT_QPA_PLATFORM");
    // No session bus, and none launched on demand: without an address the bus library starts
    // one for the display with the system's configuration, where an installed desktop portal,
    // keyring or notification daemon would answer.
    env_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.file("no-session-bus"));
    // Clients write nothing into the test program's folders, nor each other's.
    useFolders(env_, home_.path());
    env_.insert("XDG_RUNTIME_DIR", runtime_.path());
    return true;
}

QProcessEnvironment XServer::programEnvironment(const QString& origin, const QString& home, const QString& runtime,
                                                const QString& themeMode) const
{
    QProcessEnvironment env = env_;
    env.insert("HALVORN_SERVICE_ORIGIN", origin);
    env.remove("LC_ALL");
    env.insert("LANG", "en_US.UTF-8");
    // The downloads land under this home, so no other test's program sees them.
    useFolders(env, home);
    env.insert("XDG_RUNTIME_DIR", runtime);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString prefs = home + "/config/Halvorn/Halvorn/preferences.ini";
    QDir().mkpath(QFileInfo(prefs).path());
    PreferenceStore(prefs).setString("app_theme_mode", themeMode);
    return env;
}

bool XServer::startWindowManager()
{
    QProcess* wm = launch("openbox", {});
    if (!wm) return false;
    // A window shown while the manager is still taking the screen may never be mapped: wait
    // until it holds the screen's manager selection.
    testsupport::spinUntil([&] { return selectionOwned("WM_S0") || wm->state() == QProcess::NotRunning; }, 30'000);
    return selectionOwned("WM_S0");
}

bool XServer::startTray()
{
    // A tray host that exits at once is started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        tray_ = launch("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                                  "--heighttype", "pixel", "--height", "32"});
        if (!tray_) return false;
        testsupport::spinUntil([&] { return selectionOwned("_NET_SYSTEM_TRAY_S0") || tray_->state() == QProcess::NotRunning; },
                  30'000);
        if (selectionOwned("_NET_SYSTEM_TRAY_S0")) return true;
        qWarning("tray host %s: %s", tray_->state() == QProcess::Running ? "running" : "ended",
                 tray_->readAllStandardError().constData());
        if (tray_->state() == QProcess::Running) return false;
    }
    return false;
}

void XServer::stopTray()
{
    if (!tray_) return;
    tray_->kill();
    tray_->waitForFinished();
    tray_ = nullptr;
}

QString XServer::xdotool(const QStringList& args) const
{
    return run("xdotool", args);
}

void XServer::closeWindow(const QString& window) const
{
    run("wmctrl", {"-i", "-c", window});
}

QString XServer::run(const QString& program, const QStringList& args) const
{
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(program, args);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool XServer::selectionOwned(const QByteArray& selection) const
{
    xcb_connection_t* conn = xcb_connect(display_.toLatin1().constData(), nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(conn)) {
        auto* atom = xcb_intern_atom_reply(
            conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(selection.size()), selection.constData()), nullptr);
        if (atom) {
            auto* owner = xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_NONE;
            std::free(owner);
            std::free(atom);
        }
    }
    xcb_disconnect(conn);
    return owned;
}

namespace {

xcb_atom_t internAtom(xcb_connection_t* conn, const QByteArray& name)
{
    auto* reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

// The next event of the kind within the time left, or none.
xcb_generic_event_t* waitForEvent(xcb_connection_t* conn, uint8_t kind, const QElapsedTimer& since, int guardMs)
{
    while (since.elapsed() < guardMs) {
        xcb_generic_event_t* event = xcb_poll_for_event(conn);
        if (!event) {
            if (xcb_connection_has_error(conn)) return nullptr;
            QThread::msleep(5);
            continue;
        }
        if ((event->response_type & ~0x80) == kind) return event;
        std::free(event);
    }
    return nullptr;
}

// The whole property, read in pieces; its type through `type`.
QByteArray readProperty(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property, xcb_atom_t* type)
{
    QByteArray out;
    uint32_t offset = 0;
    for (;;) {
        auto* reply = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, 1u << 20), nullptr);
        if (!reply) break;
        *type = reply->type;
        const int length = xcb_get_property_value_length(reply);
        out.append(static_cast<const char*>(xcb_get_property_value(reply)), length);
        offset += static_cast<uint32_t>(length) / 4;
        const bool more = reply->bytes_after > 0;
        std::free(reply);
        if (!more) break;
    }
    xcb_delete_property(conn, window, property);
    xcb_flush(conn);
    return out;
}

} // namespace

QByteArray XServer::selectionContent(const QByteArray& selection, const QByteArray& target) const
{
    constexpr int kGuardMs = 10'000;
    xcb_connection_t* conn = xcb_connect(display_.toLatin1().constData(), nullptr);
    QByteArray out;
    if (xcb_connection_has_error(conn)) {
        xcb_disconnect(conn);
        return out;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t window = xcb_generate_id(conn);
    const uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, events);
    const xcb_atom_t property = internAtom(conn, "HALVORN_TEST_PASTE");
    const xcb_atom_t incr = internAtom(conn, "INCR");
    xcb_convert_selection(conn, window, internAtom(conn, selection), internAtom(conn, target), property, XCB_CURRENT_TIME);
    xcb_flush(conn);
    QElapsedTimer since;
    since.start();
    if (xcb_generic_event_t* event = waitForEvent(conn, XCB_SELECTION_NOTIFY, since, kGuardMs)) {
        const bool answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property != XCB_NONE;
        std::free(event);
        xcb_atom_t type = XCB_NONE;
        if (answered) out = readProperty(conn, window, property, &type);
        if (answered && type == incr) {
            // Large data comes in pieces, each a new value of the property, until an empty one.
            out.clear();
            while (xcb_generic_event_t* change = waitForEvent(conn, XCB_PROPERTY_NOTIFY, since, kGuardMs)) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(change);
                const bool piece = notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE;
                std::free(change);
                if (!piece) continue;
                const QByteArray chunk = readProperty(conn, window, property, &type);
                if (chunk.isEmpty()) break;
                out += chunk;
            }
        }
    }
    xcb_destroy_window(conn, window);
    xcb_disconnect(conn);
    return out;
}

bool XServer::screenshot(const QString& path) const
{
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start("import", {"-window", "root", path});
    return p.waitForFinished(20'000) && p.exitCode() == 0;
}
