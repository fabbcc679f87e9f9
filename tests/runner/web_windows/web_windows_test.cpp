// The runner's web windows as the program serves them: the channel host hands the mini
// browser's calls to WebWindows, whose first call loads the web-engine plug-in and makes the GL
// share context; before it nothing of the engine is in the process.
#include "runner/web_windows/web_windows.h"

#include "platform/channels/channel_names.h"
#include "runner/channels/channel_host.h"
#include "runner/reaper/child_reaper.h"
#include "runner/tray/tray_icon.h"
#include "runner/window/runner_window.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Those of `parts` that a library this process maps has in its file name, in their order.
QString mapped(const QStringList& parts)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return QStringLiteral("(no maps)");
    QStringList files;
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.contains('/')) files.append(QString::fromUtf8(line).section(QLatin1Char('/'), -1));
    QStringList found;
    for (const QString& part : parts)
        if (std::any_of(files.begin(), files.end(), [&](const QString& f) { return f.contains(part); })) found.append(part);
    return found.join(QStringLiteral(", "));
}

// The code of an error answer, or "ok".
QString answer(ChannelLink& link, const QString& method, const QVariantMap& args)
{
    MethodChannel channel(&link.app(), ChannelNames::miniBrowser);
    try {
        testsupport::runTask(channel.invokeMethod(method, args), 60'000);
        return QStringLiteral("ok");
    } catch (const PlatformException& e) {
        return e.code();
    } catch (const MissingPluginException&) {
        return QStringLiteral("not implemented");
    }
}

TEST(RunnerWebWindowsTest, TheFirstCallLoadsTheEngineAndTheMiniBrowserAnswers)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display (xvfb-run)";
    testsupport::TempDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8()); // the browser's profile folder
    const QStringList engine = {QStringLiteral("libQt6WebEngineCore"), QStringLiteral("libQt6Quick"),
                                QStringLiteral("libhalvorn_web_windows")};
    EXPECT_EQ(mapped(engine).toStdString(), "") << "not linked, not loaded";
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);

    ChannelLink link;
    RunnerWindow window(PlacementStore(data.file("runner.ini")), false);
    ChannelHost host(link.runner(), window, nullptr, ChildReaper::instance());
    WebWindows windows(link.runner());
    host.serveWebWindows(windows);

    // The engine itself refuses the loopback page: the default address rule runs in its profile.
    EXPECT_EQ(answer(link, "render", {{"url", "http://127.0.0.1:1/"}, {"script", "1"}}), "NAV_FAILED");
    EXPECT_EQ(mapped(engine), engine.join(", "));
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr) << "made with the plug-in";
    EXPECT_EQ(answer(link, "clearSite", {{"host", "a.example"}}), "ok");
    EXPECT_EQ(answer(link, "clearAll", {}), "ok");
}

} // namespace
