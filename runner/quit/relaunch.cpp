#include "runner/quit/relaunch.h"

#include "platform/channels/channel_names.h"

#include <QProcess>

namespace {

// Waits while the process exists and has not become a zombie, then runs the rest of its
// arguments as the new program; nothing of them is read as shell text.
const char* const kWatcherScript =
    "while [ -e \"/proc/$1\" ] && ! grep -q '^State:.Z' \"/proc/$1/status\" 2>/dev/null; do sleep 0.2; done; "
    "shift; exec \"$@\"";

} // namespace

Relaunch::Relaunch(BinaryMessenger& messenger, QString program, QStringList arguments, std::function<void()> quit)
    : channel_(&messenger, ChannelNames::update), program_(std::move(program)), arguments_(std::move(arguments))
{
    channel_.setMethodCallHandler([this, quit = std::move(quit)](MethodCall call) -> Task<MethodReply> {
        if (call.method != QLatin1String("relaunch")) co_return MethodResult::notImplemented();
        armed_ = true;
        if (quit) quit();
        co_return MethodResult::success();
    });
}

Relaunch::~Relaunch()
{
    channel_.setMethodCallHandler(nullptr);
}

QStringList Relaunch::watcherArguments(qint64 pid, const QString& program, const QStringList& arguments)
{
    QStringList out{QStringLiteral("-c"), QString::fromLatin1(kWatcherScript), QStringLiteral("halvorn-relaunch"),
                    QString::number(pid), program};
    out << arguments;
    return out;
}

bool Relaunch::startWatcherIfArmed(qint64 pid) const
{
    if (!armed_) return false;
    return QProcess::startDetached(QStringLiteral("/bin/sh"), watcherArguments(pid, program_, arguments_));
}
