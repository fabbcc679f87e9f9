#pragma once
// One runner per user: the first instance holds a lock file for its whole life and, once its
// main window exists, listens on a local socket through which later starts hand over their
// deep link or ask it to raise its window.
//
//   SingleInstance instance(SingleInstance::defaultKey());
//   if (!instance.tryLock()) return handOverToRunning(instance.key(), line);   // second start
//   ... create the window ...
//   instance.listen();   // connect linkReceived / raiseRequested first

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
struct RunnerCommandLine;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` is the socket path; the lock file is the same path with ".lock".
    explicit SingleInstance(QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "Halvorn.SingleInstance." + the installer's application id, in the user's runtime folder.
    static QString defaultKey();
    // The same name in a given folder.
    static QString keyIn(const QString& dir);

    const QString& key() const { return key_; }

    // True when this process is the first instance (and now holds the lock until it ends).
    bool tryLock();

    // Starts accepting hand-overs; false when the socket cannot be opened.
    bool listen();

signals:
    void linkReceived(const QString& link);
    void raiseRequested();

private:
    void serve();

    QString key_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
};

// Hands `link` to the running instance, which also raises its window. False when no running
// instance takes it at once; a link written to it but not answered in time counts as handed over.
bool forwardDeepLink(const QString& key, const QString& link);

// Asks the running instance to raise its window. False when none answers at once.
bool raiseRunning(const QString& key);

// A second start: waits for the running instance's window (`tries` attempts `intervalMs`
// apart), then forwards the deep link or, without one and unless started hidden, raises it.
// Always ends the second start; returns whether the running instance was reached.
bool handOverToRunning(const QString& key, const RunnerCommandLine& line, int tries = 15, int intervalMs = 100);
