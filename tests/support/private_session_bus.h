#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon child started for the test and stopped
// with it, and a connection to it under a name of the caller's choice.
//
//   testsupport::PrivateSessionBus bus;
//   QDBusConnection client = bus.connect("client");

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    // A connection of its own; closed when the bus stops.
    QDBusConnection connect(const QString& name);

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

} // namespace testsupport
