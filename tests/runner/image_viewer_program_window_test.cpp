// The program as a new user meets it, with the local service's demo: a picture of "Media tour"
// opens in the runner's own viewer window, which steps through the conversation's pictures and
// hides on Escape; its zoom, copy, download, open and forward reach their places; a file of the
// chat opens with the desktop's handler and a message is shared. With HALVORN_SCREENS_DIR set,
// the viewer is saved there.
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class ImageViewerProgramWindowTest : public HalvornWindowTest {
protected:
    // A point of the screen showing the picture's first colour inside the main window's
    // transcript, if any.
    std::optional<QPoint> findColour(const QString& main, QColor colour)
    {
        const auto [shot, origin] = screenAt(main);
        if (shot.isNull()) return std::nullopt;
        const QSize size = windowSize(main);
        for (int y = 100; y < size.height() - 100; y += 3)
            for (int x = 72 + 1 + 320 + 10; x < size.width() - 10; x += 3)
                if (near(shot.pixelColor(origin + QPoint(x, y)), colour)) return origin + QPoint(x + 12, y + 12);
        return std::nullopt;
    }
    QString viewerTitled(const QString& pattern) const
    {
        return x_.xdotool({"search", "--onlyvisible", "--name", pattern}).section('\n', 0, 0).trimmed();
    }
    static bool near(QColor seen, QColor want)
    {
        return std::abs(seen.red() - want.red()) + std::abs(seen.green() - want.green()) + std::abs(seen.blue() - want.blue()) < 24;
    }
    // Starts the program in a home of its own (the downloads land there) with a stand-in
    // "xdg-open" first on PATH, writing down what it is handed.
    void startWithStandInOpener()
    {
        const QString home = home_.path();
        const QString bin = home + "/stand-in-bin";
        opened_ = home + "/opened.txt";
        QDir().mkpath(bin);
        {
            QFile opener(bin + "/xdg-open");
            ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
            opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HALVORN_OPENED_FILE\"\n");
        }
        QFile::setPermissions(bin + "/xdg-open", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        start("light", [&](QProcessEnvironment& env) {
            env.insert("HOME", home);
            env.insert("PATH", bin + ":" + env.value("PATH"));
            env.insert("HALVORN_OPENED_FILE", opened_);
        });
        // The program's private temporary folder.
        temp_ = env_.value("XDG_DATA_HOME") + "/Halvorn/Temp";
    }
    QString openedArguments() const
    {
        QFile file(opened_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Signed in as Ada with "Media tour" open; the main window.
    QString openMediaTour()
    {
        signInAsAda();
        const QString main = window(900);
        if (main.isEmpty()) return {};
        if (!adasHistoryStored()) return {};
        if (!openBySearch(main, "Media tour")) return {};
        pause(1'500);
        return main;
    }
    // Clicks Ben's harbour picture in the transcript; the viewer's window once it shows it.
    QString openHarbour(const QString& main)
    {
        // Found and clicked again when no viewer came: on a busy machine the transcript can
        // still move between finding the picture and the click.
        QString viewer;
        for (int attempt = 0; attempt < 3 && viewer.isEmpty(); ++attempt) {
            std::optional<QPoint> picture;
            if (!spinUntil([&] { return (picture = findColour(main, QColor("#2E6F95"))).has_value(); }, 20'000)) return {};
            x_.xdotool({"mousemove", QString::number(picture->x()), QString::number(picture->y())});
            x_.xdotool({"click", "1"});
            spinUntil([&] { return !(viewer = viewerTitled("^harbour\\.jpg .*1/[0-9]+$")).isEmpty(); }, 15'000);
        }
        return viewer;
    }
    // The viewer's window as it is on the screen.
    QImage viewerShot(const QString& viewer)
    {
        const auto [shot, origin] = screenAt(viewer);
        return shot.copy(QRect(origin, windowSize(viewer)));
    }
    // Scrolls the transcript down until a file bubble's badge of that colour shows: the colour
    // with the badge's white square on its left and the bubble on its right (a picture of the
    // same colour has its own colours there), at most `maxY` down the window. The badge's
    // middle, relative to the main window.
    std::optional<QPoint> scrollToFileBadge(const QString& main, QColor badge, int maxY = 10'000)
    {
        const QSize size = windowSize(main);
        auto pale = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; };
        auto find = [&]() -> std::optional<QPoint> {
            const auto [shot, origin] = screenAt(main);
            if (shot.isNull()) return std::nullopt;
            for (int y = 60; y < size.height() - 120; y += 2)
                for (int x = 72 + 1 + 320 + 10; x < size.width() - 40; ++x) {
                    const QPoint at = origin + QPoint(x, y);
                    if (near(shot.pixelColor(at), badge) && pale(shot.pixelColor(at - QPoint(6, 0)))
                        && pale(shot.pixelColor(at + QPoint(30, 0))))
                        return QPoint(x + 8, y + 8);
                }
            return std::nullopt;
        };
        for (int step = 0; step < 12; ++step) {
            if (const std::optional<QPoint> found = find(); found && found->y() <= maxY) return found;
            x_.xdotool({"mousemove", "--window", main, QString::number(size.width() - 300), QString::number(size.height() / 2)});
            x_.xdotool({"click", "5"});
            pause(400);
        }
        return std::nullopt;
    }
    // The first column from the left, a hundred pixels under the toolbar, that shows the
    // picture rather than the light background (-1: none).
    int pictureLeft(const QString& viewer)
    {
        const QImage shot = viewerShot(viewer);
        for (int x = 0; x < shot.width(); ++x)
            if (!near(shot.pixelColor(x, 40 + 100), QColor("#f4f4f4"))) return x;
        return -1;
    }
    // The middle of the toolbar's button at index (Forward, Download, Scan QR code, Open
    // externally): 36 wide, 2 apart, 8 from the right.
    int toolbarButtonX(const QString& viewer, int index) { return windowSize(viewer).width() - 8 - 4 * 36 - 3 * 2 + index * 38 + 18; }

    testsupport::TempDir home_;
    QString opened_;
    QString temp_;
};

TEST_F(ImageViewerProgramWindowTest, APictureOfTheMediaTourOpensInTheRunnersViewerAndStepsOn)
{
    start();
    const QString main = openMediaTour();
    ASSERT_FALSE(main.isEmpty()) << output_.toStdString();
    // Ben's harbour picture, found by its top-left colour.
    const QString viewer = openHarbour(main);
    ASSERT_FALSE(viewer.isEmpty()) << output_.toStdString();
    EXPECT_EQ(windowSize(viewer), QSize(900, 700));
    saveScreen("chat-image-viewer-program", 700);

    // Right steps to the conversation's next picture in the same window; Escape hides it.
    x_.xdotool({"windowactivate", "--sync", viewer});
    x_.xdotool({"key", "Right"});
    ASSERT_TRUE(spinUntil([&] { return viewerTitled(" 2/[0-9]+$") == viewer; }, 30'000)) << output_.toStdString();
    x_.xdotool({"windowactivate", "--sync", viewer});
    x_.xdotool({"key", "Escape"});
    EXPECT_TRUE(spinUntil([&] { return viewerTitled(" 2/[0-9]+$").isEmpty(); }, 10'000));
}

// The viewer's own actions as the user takes them: the wheel, the picture's menu and the toolbar.
// Each lands where it says: a fitted picture does not shrink on a wheel step down and grows on
// one up, the clipboard holds the picture, the downloads hold the file, the desktop's opener (a
// stand-in first on PATH) gets the local copy, and Forward brings the main window forward with
// its target picker, whose choice sends the picture to that chat.
TEST_F(ImageViewerProgramWindowTest, TheViewersZoomCopyDownloadOpenAndForwardReachTheirPlaces)
{
    startWithStandInOpener();
    const QString main = openMediaTour();
    ASSERT_FALSE(main.isEmpty()) << output_.toStdString();
    const QString viewer = openHarbour(main);
    ASSERT_FALSE(viewer.isEmpty()) << output_.toStdString();

    // The wheel: down leaves the fitted picture as it is, up zooms it past the window's sides.
    const int fitted = pictureLeft(viewer);
    EXPECT_GT(fitted, 0) << "the fitted picture leaves a margin at the sides";
    x_.xdotool({"mousemove", "--window", viewer, "450", "370"});
    x_.xdotool({"click", "5"});
    pause(600);
    EXPECT_EQ(pictureLeft(viewer), fitted) << "a wheel step down never shrinks a fitted picture";
    x_.xdotool({"click", "4"});
    EXPECT_TRUE(spinUntil([&] { return pictureLeft(viewer) == 0; }, 5'000)) << "a wheel step up zooms in";

    // Copy from the picture's menu: the clipboard holds the picture itself.
    x_.xdotool({"click", "3"});
    pause(600);
    x_.xdotool({"key", "Down"});
    x_.xdotool({"key", "Return"});
    QImage copied;
    EXPECT_TRUE(spinUntil([&] {
        copied = QImage::fromData(x_.selectionContent("CLIPBOARD", "image/png"), "PNG");
        return !copied.isNull();
    }, 10'000)) << "nothing on the clipboard";
    EXPECT_EQ(copied.size(), QSize(1600, 1200));
    EXPECT_TRUE(near(copied.pixelColor(4, 4), QColor("#2E6F95"))) << copied.pixelColor(4, 4).name().toStdString();

    // Download: the file lands in the downloads.
    const QString saved = env_.value("HOME") + "/Documents/halvorn_downloads/harbour.jpg";
    click(viewer, toolbarButtonX(viewer, 1), 20);
    EXPECT_TRUE(spinUntil([&] { return QFileInfo::exists(saved); }, 20'000)) << output_.toStdString();
    EXPECT_EQ(QImage(saved).size(), QSize(1600, 1200));
    x_.xdotool({"windowactivate", "--sync", viewer});

    // Open externally: the desktop's opener gets the local copy of the picture.
    click(viewer, toolbarButtonX(viewer, 3), 20);
    QString handed;
    EXPECT_TRUE(spinUntil([&] { return !(handed = openedArguments()).isEmpty(); }, 20'000)) << output_.toStdString();
    const QString local = QUrl(handed.section('\n', 0, 0)).toLocalFile();
    EXPECT_TRUE(local.endsWith("/harbour.jpg")) << handed.toStdString();
    EXPECT_EQ(QImage(local).size(), QSize(1600, 1200));

    // Forward: the main window comes to the front with its target picker; picking "Media tour"
    // sends the picture there. The picker's search field, first row and OK sit in its sheet,
    // centred in the main window.
    const QString chatId = QString::fromUtf8(output_).section("[chat_room] shown ", 1).section(' ', 0, 0);
    auto harbours = [&] {
        int n = 0;
        for (const Json& frame : service_->storedFrames(chatId)) n += frame.dump().find("harbour.jpg") != std::string::npos;
        return n;
    };
    const int before = harbours();
    EXPECT_EQ(before, 1);
    x_.xdotool({"windowactivate", "--sync", viewer});
    click(viewer, toolbarButtonX(viewer, 0), 20);
    EXPECT_TRUE(spinUntil([&] { return x_.xdotool({"getactivewindow"}).trimmed() == main; }, 10'000)) << "the main window stays behind";
    pause(1'000);
    click(main, 600, 191);
    type(main, "Media tour");
    pause(800);
    click(main, 600, 294);
    pause(300);
    click(main, 772, 635);
    EXPECT_TRUE(spinUntil([&] { return harbours() == before + 1; }, 20'000)) << "the picture was not forwarded";
}

// A file of the chat opens with the desktop's handler after it is fetched; "Share" in a message's
// menu offers "Copy", which puts a copy of the file, fetched into the temporary folder, on the
// clipboard.
TEST_F(ImageViewerProgramWindowTest, AFileOfTheChatOpensWithTheDesktopAndAMessageIsShared)
{
    startWithStandInOpener();
    const QString main = openMediaTour();
    ASSERT_FALSE(main.isEmpty()) << output_.toStdString();

    // agenda.pdf: fetched into the opened-file cache, then handed to the desktop once.
    std::optional<QPoint> agenda = scrollToFileBadge(main, QColor("#C4534E"));
    ASSERT_TRUE(agenda) << "the agenda's bubble is not in view";
    click(main, agenda->x(), agenda->y());
    QString handed;
    ASSERT_TRUE(spinUntil([&] { return !(handed = openedArguments()).isEmpty(); }, 20'000)) << output_.toStdString();
    pause(500);
    EXPECT_EQ(openedArguments().count('\n'), 1) << "handed over once: " << openedArguments().toStdString();
    const QString local = QUrl(handed.section('\n', 0, 0)).toLocalFile();
    EXPECT_TRUE(local.startsWith(temp_ + "/open_files/") && local.endsWith("/agenda.pdf")) << local.toStdString();
    QFile pdf(local);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.readAll().startsWith("%PDF-1.4"));

    // release-notes.md: Share in its menu (after Forward), then Copy in the share menu at the
    // same place: a copy fetched into the temporary folder goes on the clipboard as a file. A
    // menu opened right of the middle ends at the pointer and starts at its height.
    std::optional<QPoint> notes = scrollToFileBadge(main, QColor("#E07A35"), 400);
    ASSERT_TRUE(notes) << "the release notes' bubble is not in view";
    click(main, notes->x(), notes->y(), "3");
    pause(800);
    // Emoji, Quote, Copy file, a divider, Forward, Share.
    click(main, notes->x() - 100, notes->y() + 155);
    pause(1'500);
    saveScreen("chat-share-menu-program", 300);
    click(main, notes->x() - 60, notes->y() + 20);
    QString list;
    EXPECT_TRUE(spinUntil([&] { return !(list = QString::fromUtf8(x_.selectionContent("CLIPBOARD", "text/uri-list"))).isEmpty(); }, 10'000));
    const QStringList fetched = QDir(temp_).entryList({"share_*_release-notes.md"}, QDir::Files);
    ASSERT_EQ(fetched.size(), 1) << "the share copy is not in the temporary folder";
    EXPECT_TRUE(fetched.first().contains(QRegularExpression("^share_[0-9]+_release-notes\\.md$"))) << fetched.first().toStdString();
    // The clipboard's own copy keeps the file's name.
    const QString pasted = QUrl(list.section('\n', 0, 0).trimmed()).toLocalFile();
    EXPECT_TRUE(pasted.startsWith(temp_ + "/") && pasted.endsWith("/release-notes.md")) << list.toStdString();
    QFile copy(pasted);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll().startsWith("# Release notes"));
}

} // namespace
