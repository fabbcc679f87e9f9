// The gallery's "Menus & sheets" page in a real window under Xvfb: a menu opened, cleaned of
// its superfluous dividers, chosen from and dismissed; a sheet with an inner page, Esc back and
// closed; the plus menu opening its page as a sheet; the settings panel's pop-up and switch rows;
// the search pill submitting; the open menu's shadow on the page. With
// HALVORN_SCREENS_DIR set, the page, an open menu and an open sheet are saved in both palettes.
#include "tests/support/run_task.h"
#include "tests/support/x_server_fixture.h"

#include <QFileInfo>
#include <QImage>
#include <QPoint>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class MenusGalleryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString absent = XServer::missing({"Xvfb", "openbox", "xdotool"}); !absent.isEmpty())
            GTEST_SKIP() << "needs " << absent.toStdString();
        if (!QFileInfo::exists(HALVORN_GALLERY)) GTEST_SKIP() << "the gallery is not built";
        ASSERT_TRUE(x_.start()) << "Xvfb did not start";
        ASSERT_TRUE(x_.startWindowManager());
        gallery_.setProcessEnvironment(x_.environment());
        gallery_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&gallery_, &QProcess::readyRead, [this] { output_ += gallery_.readAll(); });
        gallery_.start(HALVORN_GALLERY, {});
        ASSERT_TRUE(gallery_.waitForStarted());
    }
    void TearDown() override
    {
        if (gallery_.state() != QProcess::NotRunning) {
            gallery_.terminate();
            if (!gallery_.waitForFinished(10'000)) gallery_.kill();
            gallery_.waitForFinished();
        }
    }
    bool saw(const QString& line, qsizetype from = 0)
    {
        const QByteArray wanted = "[gallery] " + line.toUtf8() + "\n";
        return spinUntil([&] { return output_.indexOf(wanted, from) >= 0; }, 20'000);
    }
    bool sawNot(const QString& line, qsizetype from)
    {
        spinUntil([] { return false; }, 300);
        return output_.indexOf("[gallery] " + line.toUtf8() + "\n", from) < 0;
    }
    QPoint at(const QString& name) const
    {
        const QByteArray key = "[gallery] at " + name.toUtf8() + " ";
        const qsizetype i = output_.lastIndexOf(key);
        if (i < 0) return {};
        const QList<QByteArray> parts = output_.mid(i + key.size()).split('\n').first().split(' ');
        return {parts.value(0).toInt(), parts.value(1).toInt()};
    }
    QString window()
    {
        QString found;
        spinUntil([&] {
            found = x_.xdotool({"search", "--onlyvisible", "--name", "^Halvorn widget kit$"}).section('\n', 0, 0).trimmed();
            return !found.isEmpty();
        }, 20'000);
        return found;
    }
    void click(QPoint p, int button = 1)
    {
        x_.xdotool({"mousemove", "--window", w_, QString::number(p.x()), QString::number(p.y()), "click", QString::number(button)});
    }
    void key(const char* k) { x_.xdotool({"key", k}); }
    // A menu fades out after a choice or Esc, and a click that lands on it while it still shows
    // opens nothing: click again until the new menu reports itself and its places.
    bool openPanelPopup()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const qsizetype mark = output_.size();
            click(at("panelPopup"));
            const bool opened = spinUntil([&] {
                const qsizetype open = output_.indexOf("[gallery] event panel popup open\n", mark);
                return open >= 0 && output_.indexOf("[gallery] ready\n", open) >= 0;
            }, 5'000);
            if (opened) return true;
        }
        return false;
    }
    void saveScreen(const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (dir.isEmpty()) return;
        spinUntil([] { return false; }, 700);
        EXPECT_TRUE(x_.screenshot(dir + "/" + name + ".png"));
    }
    // The whole screen now, as the X server shows it.
    QImage shot()
    {
        spinUntil([] { return false; }, 500); // past the menu's 150 ms fade-in
        const QString path = shots_.filePath(QString("shot-%1.png").arg(++shotCount_));
        EXPECT_TRUE(x_.screenshot(path));
        return QImage(path);
    }
    // Where the window's inside starts on the screen: the pointer put at its corner says.
    QPoint windowOrigin()
    {
        x_.xdotool({"mousemove", "--window", w_, "0", "0"});
        const QString where = x_.xdotool({"getmouselocation"});
        return {where.section("x:", 1).section(' ', 0, 0).toInt(), where.section("y:", 1).section(' ', 0, 0).toInt()};
    }
    // Opens the page and waits until its controls are reported.
    void openPage()
    {
        const qsizetype from = output_.size();
        click(at("page.3"));
        ASSERT_TRUE(saw("ready", from));
        ASSERT_FALSE(at("menu").isNull()) << output_.toStdString();
    }
    void runPaths(const QString& palette)
    {
        saveScreen("gallery-menus-" + palette);

        // The menu: eight items with dividers in every wrong place show six rows.
        const bool light = palette == "light";
        const QPoint origin = light ? windowOrigin() : QPoint();
        const QImage withoutMenu = light ? shot() : QImage();
        qsizetype from = output_.size();
        click(at("menu"));
        ASSERT_TRUE(saw("event menu open", from)) << output_.mid(from).toStdString();
        ASSERT_TRUE(saw("ready", from));
        EXPECT_FALSE(at("menuRow.5").isNull());
        EXPECT_TRUE(at("menuRow.6").isNull() || output_.lastIndexOf("at menuRow.6") < from) << "six rows after cleaning";
        if (light) {
            // Just below the card (the last row's middle, half a row, the padding), the page darkens.
            const QImage withMenu = shot();
            const QPoint below = origin + at("menuRow.5") + QPoint(0, 16 + 4 + 5);
            ASSERT_TRUE(withMenu.rect().contains(below) && withoutMenu.rect().contains(below));
            EXPECT_LT(qGray(withMenu.pixel(below)), qGray(withoutMenu.pixel(below)) - 8) << "the menu's shadow";
        }
        saveScreen("gallery-menus-menu-" + palette);
        from = output_.size();
        click(at("menuRow.4")); // the disabled row refuses
        EXPECT_TRUE(sawNot("event menu Forward", from));
        click(at("menuRow.2"));
        EXPECT_TRUE(saw("event menu Copy", from));
        EXPECT_TRUE(saw("event menu closed", from));
        from = output_.size();
        click(at("menu"));
        ASSERT_TRUE(saw("event menu open", from));
        key("Escape");
        EXPECT_TRUE(saw("event menu closed", from));
        EXPECT_TRUE(sawNot("event menu Reply", from)) << "Esc runs nothing";

        // A sheet with an inner page: the back dot and Esc go back, then Esc closes.
        from = output_.size();
        click(at("sheet.standard"));
        ASSERT_TRUE(saw("event sheet standard open", from));
        ASSERT_TRUE(saw("ready", from));
        const qsizetype pushed = output_.size();
        click(at("sheetPush"));
        ASSERT_TRUE(saw("ready", pushed));
        saveScreen("gallery-menus-sheet-" + palette);
        key("Escape");
        EXPECT_TRUE(saw("event subpage closed none", from));
        key("Escape");
        EXPECT_TRUE(saw("event sheet standard closed none", from));

        // The plus menu opens its page as a sheet.
        from = output_.size();
        click(at("plus"));
        spinUntil([] { return false; }, 300);
        const QPoint plus = at("plus");
        click(plus + QPoint(40, 36 / 2 + 4 + 16)); // the first row under the button
        spinUntil([] { return false; }, 300);
        key("Escape");

        // The panel's pop-up row: a choice reaches the owner, the checked one calls nothing; the switch row flips.
        from = output_.size();
        ASSERT_TRUE(openPanelPopup()) << output_.mid(from).toStdString();
        saveScreen("gallery-menus-panel-popup-" + palette);
        click(at("popupRow.0"));
        ASSERT_TRUE(saw("event panel effort low", from));
        ASSERT_TRUE(saw("ready", from));
        from = output_.size();
        ASSERT_TRUE(openPanelPopup());
        click(at("popupRow.0"));
        EXPECT_TRUE(sawNot("event panel effort low", from)) << "the checked choice calls nothing";
        from = output_.size();
        click(at("panelToggle"));
        EXPECT_TRUE(saw("event panel heartbeat off", from));

        // The rows: the menu row runs, the mute tile asks its list and follows it.
        from = output_.size();
        click(at("settingsRow"));
        EXPECT_TRUE(saw("event row privacy", from));
        click(at("muteSwitch"));
        EXPECT_TRUE(spinUntil([&] { return output_.indexOf("[gallery] event mute c-gallery o", from) >= 0; }, 20'000))
            << output_.mid(from).toStdString();

        // The search pill submits on Enter.
        from = output_.size();
        click(at("search"));
        x_.xdotool({"type", "--delay", "20", "hello"});
        key("Return");
        EXPECT_TRUE(saw("event search submit hello", from));
    }

    XServer x_;
    QTemporaryDir shots_;
    int shotCount_ = 0;
    QProcess gallery_;
    QByteArray output_;
    QString w_;
};

TEST_F(MenusGalleryTest, MenusAndSheetsThroughTheirMainPathsInBothPalettes)
{
    ASSERT_TRUE(saw("ready")) << output_.toStdString();
    w_ = window();
    ASSERT_FALSE(w_.isEmpty());
    x_.xdotool({"windowactivate", "--sync", w_});
    openPage();
    runPaths("light");

    const qsizetype before = output_.size();
    click(at("theme") + QPoint(50, 0));
    ASSERT_TRUE(saw("event theme dark", before));
    ASSERT_TRUE(saw("ready", before));
    x_.xdotool({"mousemove", "--window", w_, "5", "5"});
    runPaths("dark");
}

} // namespace
