// Nothing heavy is loaded on the way to the first window: Halvorn started to its welcome page,
// and with a stored sign-in to its conversation list, maps neither the web engine nor Qt Quick,
// QML, Multimedia or an OpenGL driver (read from /proc/<pid>/maps of the running program).
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class StartLightTest : public HalvornWindowTest {
protected:
    // The heavy libraries the running program has mapped, by file name.
    QStringList heavyMapped() const
    {
        static const QStringList heavy = {"libQt6WebEngine", "libQt6Quick", "libQt6Qml", "libQt6Multimedia",
                                          "libQt6WebChannel", "libQt6OpenGL", "swrast_dri", "_dri.so",
                                          "libLLVM", "libgallium", "libGLX_mesa", "libEGL_mesa",
                                          "libhalvorn_web", "libhalvorn_media"};
        QFile maps(QString("/proc/%1/maps").arg(halvornPid()));
        if (!maps.open(QIODevice::ReadOnly)) return {"(no maps)"};
        QSet<QString> found;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const QString file = QString::fromUtf8(line.mid(line.indexOf('/'))).section('/', -1);
            for (const QString& name : heavy)
                if (line.contains('/') && file.contains(name)) found.insert(file);
        }
        QStringList out(found.begin(), found.end());
        out.sort();
        return out;
    }
    // The first conversation row drawn: its avatar and the text beside it (after the rail).
    bool firstRowDrawn()
    {
        const QString file = QDir::temp().filePath(QString("halvorn-start-light-%1.png").arg(halvornPid()));
        return spinUntil([&] {
            if (!x_.screenshot(file)) return false;
            const QImage screen(file);
            const QString main = window(900);
            const QString geometry = x_.xdotool({"getwindowgeometry", main}).section("Position: ", 1).section(' ', 0, 0);
            const QPoint origin(geometry.section(',', 0, 0).toInt(), geometry.section(',', 1, 1).toInt());
            QSet<QRgb> colours;
            for (int y = 100; y < 140; ++y)
                for (int x = 150; x < 350; ++x) colours.insert(screen.pixel(origin + QPoint(x, y)));
            return colours.size() > 12;
        }, 60'000);
    }
};

TEST_F(StartLightTest, TheWelcomePageAndTheConversationListMapNothingHeavy)
{
    start();
    // Logged, not reached: the sign-in road counts the welcome page itself.
    ASSERT_TRUE(logged("[router] location /welcome\n")) << output_.toStdString();
    ASSERT_FALSE(window().isEmpty());
    EXPECT_EQ(heavyMapped().join(", ").toStdString(), "") << "signed out, on the welcome page";

    signInAsAda();
    stop();
    start();
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    ASSERT_TRUE(firstRowDrawn()) << "the conversation list is drawn";
    EXPECT_EQ(heavyMapped().join(", ").toStdString(), "") << "signed in, on the conversation list";
}

} // namespace
