#pragma once
// What the local agent tests share: a task left running while the test drives real children
// and the virtual clock, and the stand-in "claude" first on PATH.

#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/async/task.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace local_agent_testing {

// Starts a task at once; the test spins the event loop until it is done.
template <typename T> class Background {
public:
    explicit Background(Task<T> task) : state_(std::make_shared<State>()) { runner_ = drive(std::move(task), state_); }
    bool done() const { return state_->value.has_value(); }
    T& value() { return *state_->value; }
    bool waitDone(int guardMs = testsupport::kTaskGuardMs) const
    {
        return testsupport::spinUntil([this] { return done(); }, guardMs);
    }

private:
    struct State {
        std::optional<T> value;
    };
    static Task<void> drive(Task<T> task, std::shared_ptr<State> state) { state->value.emplace(co_await task); }
    std::shared_ptr<State> state_;
    Task<void> runner_;
};

// The processes of a process group that have not ended (a zombie has ended).
inline QList<qint64> liveGroupMembers(qint64 group)
{
    QList<qint64> members;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0) continue;
        // From the state on: state, parent, group.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z" && fields[0] != "X")
            members.append(entry.toLongLong());
    }
    return members;
}

// Puts the stand-in "claude" first on PATH and gives it a folder for its records and scripts.
class StandInClaude {
public:
    StandInClaude() : oldPath_(qgetenv("PATH"))
    {
        qputenv("PATH", QByteArray(CLAUDE_STAND_IN_DIR) + ":" + oldPath_);
        qputenv("CLAUDE_STAND_IN_DIR", dir_.path().toUtf8());
    }
    ~StandInClaude()
    {
        qputenv("PATH", oldPath_);
        qunsetenv("CLAUDE_STAND_IN_DIR");
    }
    QString dir() const { return dir_.path(); }
    // The script one mode plays ("turn", "version", "auth", "trial").
    void script(const QString& mode, const QByteArray& json) const
    {
        QFile f(dir_.file(mode + ".json"));
        f.open(QIODevice::WriteOnly);
        f.write(json);
    }
    // The calls recorded so far, one JSON text each.
    QList<QByteArray> calls() const
    {
        QFile f(dir_.file("calls.jsonl"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QList<QByteArray> lines = f.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

private:
    testsupport::TempDir dir_;
    QByteArray oldPath_;
};

} // namespace local_agent_testing

// Readable failures for the records of the host contract.
inline std::string describeOptional(const std::optional<QString>& v)
{
    return v ? "\"" + v->toStdString() + "\"" : std::string("none");
}
inline void PrintTo(const HostTurn& t, std::ostream* os)
{
    *os << "HostTurn{text " << describeOptional(t.text) << ", session " << describeOptional(t.sessionId) << ", failure "
        << (t.failure ? std::to_string(static_cast<int>(*t.failure)) : std::string("none")) << ", detail "
        << describeOptional(t.detail) << "}";
}
inline void PrintTo(const HostProbe& p, std::ostream* os)
{
    *os << "HostProbe{state " << static_cast<int>(p.state) << ", version " << describeOptional(p.version) << ", detail "
        << describeOptional(p.detail) << "}";
}
inline void PrintTo(const HostActivity& a, std::ostream* os)
{
    *os << "HostActivity{" << a.id.toStdString() << ", phase " << static_cast<int>(a.phase) << ", command "
        << describeOptional(a.command) << ", kind " << describeOptional(a.kind) << ", isError "
        << (a.isError ? (*a.isError ? "true" : "false") : "none") << "}";
}
