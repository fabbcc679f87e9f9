// Scanning the QR codes of the demo's "Media tour" in the program as its root wires it, against
// the local service: each picture opens in the image viewer, a click on its "Scan QR code"
// button fetches it through the cache, decodes it and sends its text to the service's resolver,
// and the reaction shows on the main window.
#include "tests/app/root/program_fixture.h"

#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "tests/support/run_task.h"
#include "tests/support/runner_image_viewer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

using namespace testsupport;

namespace {

TEST(QrScanProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("QrScanProgramTest");
}

class QrScanProgramTest : public ProgramFixture {
protected:
    testsupport::RunnerImageViewer& runnerViewer = testsupport::RunnerImageViewer::forProcess();
    // The conversation id of the list's row with that title.
    QString chatIdOf(const QString& title)
    {
        QString id;
        settleUntil([&] {
            for (ChatListColumn* column : window().findChildren<ChatListColumn*>()) {
                const auto& model = *static_cast<const ChatListModel*>(column->listView()->model());
                for (int i = 0; i < model.rowCount(); ++i)
                    if (model.at(i).title == title) id = model.at(i).id;
            }
            return !id.isEmpty();
        });
        return id;
    }
    // The address of a picture the conversation holds, as its message carries it.
    QString pictureUrl(const QString& chatId, const std::string& name) const
    {
        std::function<QString(const Json&)> find = [&](const Json& j) -> QString {
            if (j.is_object() && j.value("name", Json()) == name && j.contains("url")) return QString::fromStdString(j["url"].get<std::string>());
            if (j.is_structured())
                for (const Json& item : j)
                    if (QString found = find(item); !found.isEmpty()) return found;
            return QString();
        };
        for (const Json& frame : service->storedFrames(chatId))
            if (QString url = find(frame); !url.isEmpty()) return url;
        return QString();
    }
    // Opens the picture in the viewer and clicks its scan button.
    bool scanInViewer(const QString& url, const QString& name)
    {
        // Opened from the conversation list, as the chat tab opens it.
        QWidget* from = nullptr;
        for (ChatListColumn* column : window().findChildren<ChatListColumn*>())
            if (column->isVisible()) from = column;
        if (!from) return false;
        ImageViewerController* controller = imageViewerFor(from, scope());
        runTask(controller->open(from, ViewerContent{.type = ViewerContentType::image, .remoteUrl = url, .fileName = name}, std::nullopt));
        ImageViewerWindow* viewer = runnerViewer.window();
        if (!viewer || !settleUntil([&] { return viewer->isVisible() && viewer->toolbarActions().contains(QStringLiteral("scanQr")); })) return false;
        if (qEnvironmentVariableIsSet("HALVORN_SCREENS_DIR") && name == u"qr-link.png")
            viewer->grab().save(qEnvironmentVariable("HALVORN_SCREENS_DIR") + "/qr-scan-image-viewer.png");
        const qsizetype at = viewer->toolbarActions().indexOf(QStringLiteral("scanQr"));
        QTest::mouseClick(viewer, Qt::LeftButton, {}, viewer->toolbarButtonRect(int(at)).center());
        return true;
    }
    AppDialogFrame* dialogTitled(const QString& title) const
    {
        for (AppDialogFrame* d : window().findChildren<AppDialogFrame*>())
            if (d->isVisible() && d->titleLabel() && d->titleLabel()->text() == title) return d;
        return nullptr;
    }
    bool snackSays(const QString& text) const
    {
        for (AppSnackBar* s : window().findChildren<AppSnackBar*>())
            if (s->message() == text) return true;
        return false;
    }
    QString snacks() const
    {
        QStringList out;
        for (AppSnackBar* s : QApplication::instance()->findChildren<AppSnackBar*>()) out << s->message();
        for (QWidget* w : QApplication::topLevelWidgets())
            for (AppSnackBar* s : w->findChildren<AppSnackBar*>()) out << s->message();
        return out.join(" | ");
    }
    static bool showsLabel(QWidget* in, const QString& text)
    {
        for (QLabel* l : in->findChildren<QLabel*>())
            if (l->text().contains(text)) return true;
        return false;
    }
};

TEST_F(QrScanProgramTest, EachCodeOfTheMediaTourReactsOnTheMainWindow)
{
    // A stand-in browser on PATH records what it is asked to open.
    const QString bin = home.file("bin");
    const QString opened = home.file("opened.txt");
    QDir().mkpath(bin);
    QFile browser(bin + "/xdg-open");
    ASSERT_TRUE(browser.open(QIODevice::WriteOnly));
    browser.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(opened).toUtf8());
    browser.close();
    browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8());
    startProgram();
    signIn(kDemoPhoneA);
    const QString chat = chatIdOf(QStringLiteral("Media tour"));
    ASSERT_FALSE(chat.isEmpty()) << "no Media tour";

    // An https address: "Open link?" with the address, nothing opened on cancel.
    ASSERT_TRUE(scanInViewer(pictureUrl(chat, "qr-link.png"), QStringLiteral("qr-link.png")));
    AppDialogFrame* ask = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (ask = dialogTitled(QStringLiteral("Open link?"))) != nullptr; }));
    EXPECT_TRUE(showsLabel(ask, QStringLiteral("https://halvorn.app/help")));
    saveScreen("qr-scan-open-link");
    const auto sent = fake.requests("POST", "/v1/qr/resolve");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), (Json{{"content", "https://halvorn.app/help"}}));
    QAbstractButton* openIt = nullptr;
    for (QAbstractButton* b : ask->findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("Open in browser")) openIt = b;
    ASSERT_NE(openIt, nullptr);
    QTest::mouseClick(openIt, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return QFileInfo(opened).size() > 0; }));
    QFile record(opened);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(record.readAll()).trimmed(), QStringLiteral("https://halvorn.app/help"));
    ASSERT_TRUE(settleUntil([&] { return dialogTitled(QStringLiteral("Open link?")) == nullptr; }));

    const struct {
        const char* picture;
        bool failResolve;
        const char* snack;
        std::size_t resolves; // POST /qr/resolve in all, after this picture
    } cases[] = {
        {"qr-sign-in.png", false, "Scan this code with the Halvorn app on your phone.", 2},
        {"qr-note.png", false, "Unrecognized QR code", 3},
        {"qr-link.png", true, "Network error. Please try again.", 4},
        {"no-code.jpg", false, "No QR code found", 4},
        {"qr-photo.png", false, nullptr, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        if (c.failResolve) service->failNextQrResolve();
        ASSERT_TRUE(scanInViewer(pictureUrl(chat, c.picture), QString::fromLatin1(c.picture)));
        if (c.snack) {
            ASSERT_TRUE(settleUntil([&] { return snackSays(QString::fromUtf8(c.snack)); })) << snacks().toStdString() << " resolves "
                                                                                             << fake.requests("POST", "/v1/qr/resolve").size();
            if (QByteArray(c.picture) == "qr-sign-in.png") saveScreen("qr-scan-sign-in-hint");
        } else {
            // The large photo is read by its second pass: the link's question again.
            ASSERT_TRUE(settleUntil([&] { return (ask = dialogTitled(QStringLiteral("Open link?"))) != nullptr; }));
            QTest::keyClick(ask, Qt::Key_Escape);
        }
        EXPECT_EQ(fake.requests("POST", "/v1/qr/resolve").size(), c.resolves);
    }
}

} // namespace

namespace {

// A shared agent-image link goes through the same resolver and reaction: a code the service
// reads as a web address offers it instead of doing nothing.
TEST_F(QrScanProgramTest, ASharedAgentLinkAnsweredWithAnAddressOffersToOpenIt)
{
    startProgram();
    signIn(kDemoPhoneA);
    fake.rest("POST", "/qr/resolve").reply(FakeResponse::ok({{"type", "raw"}, {"raw", "https://halvorn.app/agents/gone"}}));
    root().handleIncomingDeepLink(QUrl(QStringLiteral("halvorn://shared-agent?code=GONE1")));
    AppDialogFrame* ask = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (ask = dialogTitled(QStringLiteral("Open link?"))) != nullptr; }));
    EXPECT_TRUE(showsLabel(ask, QStringLiteral("https://halvorn.app/agents/gone")));
    const auto sent = fake.requests("POST", "/v1/qr/resolve");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), (Json{{"content", "https://halvorn.app/halvorn/share?code=GONE1"}}));
}

} // namespace
