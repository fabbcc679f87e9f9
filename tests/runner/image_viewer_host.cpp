// The runner's image viewer in a process of its own, with this program as the app's side of
// the channel: each line on standard input is the path of a picture and four flags (dark,
// navPrev, navNext, scan) sent as "open"; "close" sends "close". Prints "[viewer-host] answered"
// after each answer and "[viewer-host] event K=V,..." for each "onAction" call, and
// "[viewer-host] raised" when the main window would be raised.
#include "platform/channels/channel_names.h"
#include "runner/image_viewer/image_viewer_host.h"

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::printf("[viewer-host] %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QVariantMap openArguments(const QStringList& words)
{
    const auto flag = [&words](int i) { return words.value(i) == QLatin1String("1"); };
    const QString path = words.value(0);
    const QString name = QFileInfo(path).fileName();
    return {{"remoteUrl", "https://files.example/" + name}, {"localPath", path}, {"fileName", name},
            {"title", name + QString::fromUtf8(" · 2/3")}, {"dark", flag(1)}, {"navPrev", flag(2)}, {"navNext", flag(3)},
            {"forwardLabel", "Forward"}, {"downloadLabel", "Download"}, {"scanQrLabel", flag(4) ? "Scan QR code" : ""},
            {"openExternalLabel", "Open externally"}, {"copyLabel", "Copy image"}, {"prevLabel", "Previous"}, {"nextLabel", "Next"}};
}

Task<void> sendToViewer(MethodChannel channel, QString method, QVariant args)
{
    try {
        co_await channel.invokeMethod(method, args);
        say("answered");
    } catch (const std::exception& e) {
        say(QString("failed ") + e.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ChannelLink link;
    ImageViewerHost viewer(link.runner(), [] { say("raised"); });
    MethodChannel(&link.runner(), ChannelNames::imageViewer).setMethodCallHandler([&viewer](MethodCall call) -> Task<MethodReply> {
        co_return viewer.handle(call);
    });
    const MethodChannel appSide(&link.app(), ChannelNames::imageViewer);
    appSide.setMethodCallHandler([](MethodCall call) -> Task<MethodReply> {
        QStringList parts;
        const QVariantMap map = call.arguments.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) parts << it.key() + "=" + it.value().toString();
        say("event " + parts.join(','));
        co_return MethodResult::success();
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTextStream in(stdin);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        const QString line = in.readLine();
        if (line.isNull()) return app.quit();
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) return;
        if (words[0] == QLatin1String("close")) sendToViewer(appSide, "close", QVariant());
        else sendToViewer(appSide, "open", openArguments(words));
    });
    say("ready");
    return app.exec();
}
