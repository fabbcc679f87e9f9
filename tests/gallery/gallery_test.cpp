// The gallery in a real window under Xvfb: each control of the Foundation page through its main
// path with real pointer and keyboard input, in the light and the dark palette. With
// HALVORN_SCREENS_DIR set, the page is saved there in both palettes.
#include "tests/support/run_task.h"
#include "tests/support/x_server_fixture.h"

#include <QFileInfo>
#include <QHash>
#include <QPoint>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class GalleryTest : public ::testing::Test {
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

    // Waits for a report line written after the given offset of the output.
    bool saw(const QString& line, qsizetype from = 0)
    {
        const QByteArray wanted = "[gallery] " + line.toUtf8() + "\n";
        return spinUntil([&] { return output_.indexOf(wanted, from) >= 0; }, 20'000);
    }
    // The latest reported centre of a named control, in window coordinates.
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
    void click(const QString& w, QPoint p)
    {
        x_.xdotool({"mousemove", "--window", w, QString::number(p.x()), QString::number(p.y()), "click", "1"});
    }
    void saveScreen(const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (dir.isEmpty()) return;
        spinUntil([] { return false; }, 700); // let the last paint reach the screen
        EXPECT_TRUE(x_.screenshot(dir + "/" + name + ".png"));
    }

    XServer x_;
    QProcess gallery_;
    QByteArray output_;
};

TEST_F(GalleryTest, FoundationControlsThroughTheirMainPathsInBothPalettes)
{
    ASSERT_TRUE(saw("ready")) << output_.toStdString();
    const QString w = window();
    ASSERT_FALSE(w.isEmpty());
    x_.xdotool({"windowactivate", "--sync", w});
    saveScreen("gallery-foundation-light");

    struct Path {
        const char* control;
        QPoint offset;
        const char* keys; // typed after the click, then Return; none: nothing typed
        const char* expect;
    };
    const Path paths[] = {
        {"primary", {}, nullptr, "event tap primary Medium"},
        {"toggleLoading", {}, nullptr, "event loading off"},
        {"snackError", {}, nullptr, "event snack AppSnackType.error"},
        {"switch", {}, nullptr, "event switch off"},
        {"segments", {60, 0}, nullptr, "event segment none"},
        {"row", {}, nullptr, "event row tap"},
        {"tolerant", {}, nullptr, "event tolerant tap"},
        {"confirm", {}, "", "event confirm true"},
        {"input", {}, "Trail crew", "event input Trail crew"},
        {"copy", {}, nullptr, "event copied true"},
        {"loader", {}, nullptr, "event loader hidden"},
    };
    for (const Path& p : paths) {
        const qsizetype from = output_.size();
        const QPoint c = at(p.control);
        ASSERT_FALSE(c.isNull()) << p.control << " was not reported";
        click(w, c + p.offset);
        if (p.keys) {
            spinUntil([] { return false; }, 300); // the dialog opens and takes the focus
            if (*p.keys) x_.xdotool({"type", "--delay", "20", p.keys});
            x_.xdotool({"key", "Return"});
        }
        EXPECT_TRUE(saw(p.expect, from)) << p.control << "\n" << output_.mid(from).toStdString();
    }

    // A drag of the resize handle by 30 pixels widens the left pane by 30 (from 140).
    const QPoint handle = at("resize");
    x_.xdotool({"mousemove", "--window", w, QString::number(handle.x()), QString::number(handle.y()), "mousedown", "1"});
    x_.xdotool({"mousemove", "--window", w, QString::number(handle.x() + 15), QString::number(handle.y())});
    x_.xdotool({"mousemove", "--window", w, QString::number(handle.x() + 30), QString::number(handle.y()), "mouseup", "1"});
    EXPECT_TRUE(saw("event resize 170")) << output_.toStdString();

    const qsizetype before = output_.size();
    click(w, at("theme") + QPoint(50, 0));
    ASSERT_TRUE(saw("event theme dark", before));
    ASSERT_TRUE(saw("ready", before));
    x_.xdotool({"mousemove", "--window", w, "5", "5"});
    saveScreen("gallery-foundation-dark");
    const qsizetype dark = output_.size();
    click(w, at("primary"));
    EXPECT_TRUE(saw("event tap primary Medium", dark)) << "the rebuilt dark page answers too";
}

TEST_F(GalleryTest, PeopleAndMediaPageThroughItsMainPathsInBothPalettes)
{
    ASSERT_TRUE(saw("ready")) << output_.toStdString();
    const QString w = window();
    ASSERT_FALSE(w.isEmpty());
    x_.xdotool({"windowactivate", "--sync", w});
    qsizetype from = output_.size();
    click(w, at("page.2"));
    ASSERT_TRUE(saw("event page People and media", from)) << output_.toStdString();
    ASSERT_TRUE(saw("ready", from));
    EXPECT_FALSE(at("avatar.0").isNull());
    spinUntil([] { return false; }, 500); // the photos come in from the loopback server
    saveScreen("gallery-avatars-light");

    from = output_.size();
    click(w, at("presence"));
    EXPECT_TRUE(saw("event presence online", from));
    from = output_.size();
    click(w, at("minimal"));
    EXPECT_TRUE(saw("event minimal on", from));
    saveScreen("gallery-avatars-minimal-light");
    click(w, at("minimal"));

    // The picker reports taps; the owner's selection comes back as checks and strip chips.
    from = output_.size();
    ASSERT_FALSE(at("pick.u_ada").isNull()) << output_.toStdString();
    click(w, at("pick.u_ada"));
    EXPECT_TRUE(saw("event pick u_ada on", from));
    click(w, at("pick.u_bo"));
    EXPECT_TRUE(saw("event pick u_bo off", from));
    // A tapped label selects its filter; a swipe to the left selects the next one.
    from = output_.size();
    click(w, at("filter.3"));
    EXPECT_TRUE(saw("event filter Files", from));
    // A press stops a slide where it is: the swipe must start from "Files", not from mid-slide.
    spinUntil([] { return false; }, 600);
    const QPoint swipe = at("swipe");
    from = output_.size();
    x_.xdotool({"mousemove", "--window", w, QString::number(swipe.x() + 60), QString::number(swipe.y() + 40), "mousedown", "1"});
    x_.xdotool({"mousemove", "--window", w, QString::number(swipe.x()), QString::number(swipe.y() + 40)});
    x_.xdotool({"mousemove", "--window", w, QString::number(swipe.x() - 60), QString::number(swipe.y() + 40), "mouseup", "1"});
    EXPECT_TRUE(saw("event filter Links", from)) << output_.toStdString();
    from = output_.size();
    click(w, at("locate"));
    EXPECT_TRUE(saw("event locate", from));
    saveScreen("gallery-pickers-light"); // the ring still fading around its card
    // Mini-app tiles: a tap anywhere on a tile reports its shown name; the one whose stored
    // name repeats its host shows the short label.
    from = output_.size();
    ASSERT_FALSE(at("zandel.0").isNull()) << output_.toStdString();
    click(w, at("zandel.0"));
    EXPECT_TRUE(saw("event zandel tap Notes", from));
    click(w, at("zandel.3") + QPoint(0, 30));
    EXPECT_TRUE(saw("event zandel tap app-5f3a9c21", from)) << output_.mid(from).toStdString();
    saveScreen("gallery-mini-apps-light");
    // The avatar cropper opens in its square sheet; Done closes it with the square crop.
    from = output_.size();
    click(w, at("openCropper"));
    ASSERT_TRUE(saw("event cropper open", from));
    ASSERT_TRUE(spinUntil([&] { return output_.indexOf("[gallery] at cropperDone ", from) >= 0; }, 20'000)) << output_.mid(from).toStdString();
    saveScreen("gallery-cropper-light");
    click(w, at("cropperDone"));
    EXPECT_TRUE(saw("event cropped 320x320", from)) << output_.mid(from).toStdString();
    if (!qEnvironmentVariable("HALVORN_SCREENS_DIR").isEmpty()) {
        // The motion views and result heroes lie below the fold.
        x_.xdotool({"mousemove", "--window", w, "800", "600", "click", "--repeat", "12", "5"});
        saveScreen("gallery-motion-light");
        // The reorder grid, the brand marks and the education blocks close the page.
        x_.xdotool({"mousemove", "--window", w, "800", "600", "click", "--repeat", "20", "5"});
        saveScreen("gallery-education-light");
        x_.xdotool({"mousemove", "--window", w, "800", "600", "click", "--repeat", "32", "4"});
        spinUntil([] { return false; }, 300);
    }


    from = output_.size();
    click(w, at("theme") + QPoint(50, 0));
    ASSERT_TRUE(saw("event theme dark", from));
    ASSERT_TRUE(saw("ready", from));
    x_.xdotool({"mousemove", "--window", w, "5", "5"});
    spinUntil([] { return false; }, 500);
    saveScreen("gallery-avatars-dark");
    from = output_.size();
    click(w, at("presence"));
    EXPECT_TRUE(saw("event presence offline", from)) << "the rebuilt dark page answers too";
    click(w, at("zandel.1"));
    EXPECT_TRUE(saw("event zandel tap Trip planner", from));
    saveScreen("gallery-mini-apps-dark");
    if (!qEnvironmentVariable("HALVORN_SCREENS_DIR").isEmpty()) {
        x_.xdotool({"mousemove", "--window", w, "800", "600", "click", "--repeat", "32", "5"});
        saveScreen("gallery-education-dark");
        x_.xdotool({"mousemove", "--window", w, "800", "600", "click", "--repeat", "32", "4"});
        spinUntil([] { return false; }, 300);
        from = output_.size();
        click(w, at("openCropper"));
        ASSERT_TRUE(saw("event cropper open", from));
        spinUntil([&] { return output_.indexOf("[gallery] at cropperDone ", from) >= 0; }, 20'000);
        saveScreen("gallery-cropper-dark");
    }
}

} // namespace

namespace {

// The "Text & emoji" page: the link launcher's cases, the picker, the sheet as a page and in a
// modal, and a chat text's targets, through real input; screenshots in both palettes.
TEST_F(GalleryTest, TextAndEmojiPageThroughItsMainPaths)
{
    ASSERT_TRUE(saw("ready")) << output_.toStdString();
    const QString w = window();
    ASSERT_FALSE(w.isEmpty());
    x_.xdotool({"windowactivate", "--sync", w});
    qsizetype from = output_.size();
    click(w, at("pages")); // the list takes the focus; Down selects "Text & emoji"
    x_.xdotool({"key", "Down"});
    ASSERT_TRUE(saw("ready", from)) << output_.mid(from).toStdString();
    ASSERT_FALSE(at("openPicker").isNull()) << "the Text & emoji page is shown";
    saveScreen("gallery-text-light");

    from = output_.size();
    click(w, at("linkHttps"));
    EXPECT_TRUE(saw("event launched https://example.org", from));
    from = output_.size();
    click(w, at("linkMail"));
    spinUntil([] { return false; }, 300);
    x_.xdotool({"key", "Return"});
    EXPECT_TRUE(saw("event launched mailto:team@example.org", from)) << output_.mid(from).toStdString();
    from = output_.size();
    click(w, at("linkUser"));
    EXPECT_TRUE(saw("event inapp halvorn://u/demo", from));
    from = output_.size();
    click(w, at("linkFile"));
    click(w, at("linkFtp"));
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(output_.indexOf("event launched file:", from), -1) << "a file link never leaves";
    EXPECT_EQ(output_.indexOf("event launched ftp:", from), -1) << "nor a file share's";

    from = output_.size();
    click(w, at("pageEditor"));
    x_.xdotool({"type", "--delay", "20", "word"});
    x_.xdotool({"key", "ctrl+a", "ctrl+b"});
    click(w, at("pageSave"));
    EXPECT_TRUE(saw("event sheet saved **word**", from)) << output_.mid(from).toStdString();

    from = output_.size();
    click(w, at("openPicker"));
    ASSERT_TRUE(saw("event picker open", from));
    spinUntil([] { return false; }, 300);
    saveScreen("gallery-text-picker");
    x_.xdotool({"key", "Escape"});
    EXPECT_TRUE(saw("event picker closed", from)) << output_.mid(from).toStdString();
    EXPECT_EQ(output_.indexOf("event emoji", from), -1);

    from = output_.size();
    click(w, at("openSheetModal"));
    ASSERT_TRUE(saw("event sheet modal open", from));
    spinUntil([] { return false; }, 300);
    saveScreen("gallery-text-sheet-modal");
    x_.xdotool({"key", "Escape"});

    from = output_.size();
    click(w, at("theme") + QPoint(50, 0));
    ASSERT_TRUE(saw("event theme dark", from));
    ASSERT_TRUE(saw("ready", from));
    x_.xdotool({"mousemove", "--window", w, "5", "5"});
    saveScreen("gallery-text-dark");
    from = output_.size();
    click(w, at("linkHttps"));
    EXPECT_TRUE(saw("event launched https://example.org", from)) << "the rebuilt dark page answers too";
}

} // namespace
