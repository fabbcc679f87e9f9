#pragma once
// A private X server for tests that need real windows, grabs or a tray: Xvfb on a free
// display, optionally openbox and a tray host. Tests skip when the programs are missing.

#include "tests/support/runtime_dir.h"
#include "tests/support/temp_dir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <list>

class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Empty when every program is installed, else what is missing.
    static QString missing(const QStringList& programs);
    // The arguments of dbus-run-session that start program (with args) in a new session of the
    // tests' bus configuration (dbus/session.conf) with its keyring unlocked.
    static QStringList keyringSession(const QString& program, const QStringList& args = {});

    // Starts Xvfb; false when it did not come up.
    bool start();
    bool startWindowManager();
    // Starts a tray host and waits until it owns the tray selection.
    bool startTray();
    void stopTray();

    const QString& display() const { return display_; }
    // The temporary folder that is the clients' home and holds their XDG and temporary folders.
    QString folder() const { return home_.path(); }
    // Every folder the server made: the home and the clients' runtime folder. A server kept
    // until the process ends never removes them itself.
    QStringList folders() const { return {home_.path(), runtime_.path()}; }
    // An environment for a client of this server, with a private home, XDG and temporary folders,
    // and no session bus.
    const QProcessEnvironment& environment() const { return env_; }
    // The built program's environment on this server against the service at origin, in English:
    // home as its home (its downloads land there), with its data, preferences, cache, state and
    // temporary folders under it, its theme set in those preferences, its runtime folder (mode
    // 0700); the folders are made.
    QProcessEnvironment programEnvironment(const QString& origin, const QString& home, const QString& runtime,
                                           const QString& themeMode = QStringLiteral("light")) const;
    // Runs xdotool on this display and answers its output.
    QString xdotool(const QStringList& args) const;
    // Asks the window manager to close the window, as its close button does.
    void closeWindow(const QString& window) const;
    // Whether some client owns the selection (for example "_NET_SYSTEM_TRAY_S0").
    bool selectionOwned(const QByteArray& selection) const;
    // What the selection's owner gives for the target (for example "CLIPBOARD" as "image/png"),
    // read as a client of the server reads a paste; empty when nobody answers within 10 s.
    QByteArray selectionContent(const QByteArray& selection, const QByteArray& target) const;
    // A PNG of the whole screen, for looking at what a test saw.
    bool screenshot(const QString& path) const;

private:
    QProcess* launch(const QString& program, const QStringList& args);
    QString run(const QString& program, const QStringList& args) const;

    testsupport::TempDir home_;
    testsupport::RuntimeDir runtime_;
    std::list<QProcess> processes_; // stopped last first
    QProcess* tray_ = nullptr;
    QString display_;
    QProcessEnvironment env_;
};
