// The road a newcomer takes, in a real window against the local service: Halvorn starts on
// the splash, lands on the credential picker, signs in by a phone code, by an e-mail code or
// by a QR code a signed-in phone confirms, and the window turns to its main mode on "/chat";
// at the next start the stored sign-in skips the sign-in pages. The session stays in the
// keyring, never in the preferences file. With HALVORN_SCREENS_DIR set, the screens seen on the
// way are saved there.
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSize>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>

#include <gtest/gtest.h>

#include <memory>

using testsupport::spinUntil;

namespace {

class SignInRoadTest : public HalvornWindowTest {
protected:
    testsupport::LocalServiceOptions serviceOptions() const override { return {.demo = true, .qrLifetimeMs = 6'000}; }
    // The QR code on the screen, read back from a grab of the whole screen.
    std::string screenQr()
    {
        // In this test's own home: a grab in the shared temporary folder was read, replaced or
        // removed by another run of this test on the same machine.
        const QString file = x_.folder() + "/road-qr.png";
        if (!x_.screenshot(file)) return {};
        const QImage grab = QImage(file).convertToFormat(QImage::Format_Grayscale8);
        QFile::remove(file);
        const ZXing::ImageView view(grab.constBits(), grab.width(), grab.height(), ZXing::ImageFormat::Lum,
                                    static_cast<int>(grab.bytesPerLine()));
        const ZXing::Result r = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
        return r.isValid() ? ZXing::TextUtfEncoding::ToUtf8(r.text()) : std::string();
    }
    // A call to the service as the phone makes it.
    Json call(const QString& path, const Json& body, const std::string& token = {})
    {
        QNetworkRequest request(QUrl(fake_.origin() + "/v1" + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!token.empty()) request.setRawHeader("Authorization", QByteArray("Bearer ") + token.c_str());
        std::unique_ptr<QNetworkReply> reply(nam_.post(request, QByteArray::fromStdString(body.dump())));
        spinUntil([&] { return reply->isFinished(); });
        return json::tryParse(reply->readAll().toStdString()).value_or(Json());
    }
    std::string phoneToken(const QString& phone)
    {
        call("/auth/sms/send", {{"phone", phone.toStdString()}});
        const Json in = call("/auth/sms/verify", {{"phone", phone.toStdString()}, {"code", service_->lastCode(phone)->toStdString()}});
        return in["data"]["access_token"].get<std::string>();
    }
    void expectMainWindowAndTokensInTheKeyring()
    {
        const QString main = window(900);
        ASSERT_FALSE(main.isEmpty()) << "the window turned to its main mode";
        QFile prefs(prefsFile_);
        ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
        const QByteArray ini = prefs.readAll();
        EXPECT_FALSE(ini.contains("at-")) << "no access token in the preferences";
        EXPECT_FALSE(ini.contains("rt-")) << "no refresh token in the preferences";
    }

    QNetworkAccessManager nam_;
};

TEST_F(SignInRoadTest, PhoneCodeToTheConversationsThenTheStoredSignInSkipsTheSplash)
{
    start();
    ASSERT_FALSE(window().isEmpty());
    saveScreen("signin-splash", 100);
    ASSERT_TRUE(reached("/welcome")) << output_.toStdString();
    const QString login = window();
    ASSERT_FALSE(login.isEmpty());
    EXPECT_EQ(windowSize(login), QSize(400, 560)) << "the login window";
    saveScreen("signin-picker");
    saveScreen("welcome");
    pause(500); // the picker focuses its first row after its first frame

    key(login, "Return"); // the phone row has the focus
    pause(800);
    saveScreen("signin-phone");
    key(login, "shift+Tab");
    key(login, "space");   // the dial button opens the picker
    saveScreen("signin-phone-dial-picker");
    key(login, "Escape");
    pause(300);

    type(login, "5550100001");
    key(login, "Return");
    const std::optional<QString> code = codeFor(testsupport::kDemoPhoneA);
    ASSERT_TRUE(code) << output_.toStdString();
    saveScreen("signin-code");
    pause(800); // the code page takes the focus after its first frame
    type(login, *code);
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    expectMainWindowAndTokensInTheKeyring();
    saveScreen("main-light");

    stop();
    const size_t userReads = fake_.requests("GET", "/v1/users/me").size();
    start();
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    EXPECT_FALSE(output_.contains("[router] location /welcome")) << "the stored sign-in skips the sign-in pages";
    EXPECT_TRUE(spinUntil([&] { return fake_.requests("GET", "/v1/users/me").size() > userReads; })) << "the user is refreshed";
}

TEST_F(SignInRoadTest, EmailTypedWithCapitalsIsSentLowerCased)
{
    start("dark");
    ASSERT_TRUE(reached("/welcome")) << output_.toStdString();
    const QString login = window();
    saveScreen("welcome-dark");
    pause(500); // the picker focuses its first row after its first frame
    key(login, "Tab");
    key(login, "Return"); // the e-mail row
    pause(800);
    type(login, "Ben@Demo.Invalid");
    saveScreen("signin-email");
    key(login, "Return");
    const std::optional<QString> code = codeFor("ben@demo.invalid");
    ASSERT_TRUE(code) << "the address went out lower-cased: " << output_.toStdString();
    pause(800); // the code page takes the focus after its first frame
    type(login, *code);
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    expectMainWindowAndTokensInTheKeyring();
    saveScreen("main-dark");
}

TEST_F(SignInRoadTest, QrCodeConfirmedOnAPhone)
{
    start();
    const QString login = openQrPage();
    ASSERT_FALSE(login.isEmpty()) << output_.toStdString();
    std::string content;
    ASSERT_TRUE(spinUntil([&] { return !(content = screenQr()).empty(); }, 20'000)) << "a QR code on the screen";
    EXPECT_EQ(content.rfind("halvorn://qr-login?id=", 0), 0u) << content;
    // The session names the build and the platform device registration names.
    const Json created = fake_.lastRequest("POST", "/v1/auth/qr/sessions").json();
    ASSERT_TRUE(created.is_object());
    EXPECT_EQ(created.value("app_version", std::string()), HALVORN_PROJECT_VERSION);
    EXPECT_EQ(created.value("platform", std::string()), "windows");
    saveScreen("signin-qr-waiting");

    // The first code runs out; the refresh disc over it asks for a new one.
    ASSERT_TRUE(spinUntil([&] { return screenQr().empty(); }, 30'000)) << "the expired code is dimmed";
    saveScreen("signin-qr-expired");
    service_->setQrLifetimeMs(120'000); // the renewed code outlasts the phone's steps however slow the build
    click(login, 200, 560 / 2 + 8);
    std::string renewed;
    ASSERT_TRUE(spinUntil([&] { return !(renewed = screenQr()).empty() && renewed != content; }, 20'000)) << "a new code";

    const std::string ben = phoneToken(testsupport::kDemoPhoneB);
    EXPECT_EQ(call("/auth/qr/scan", {{"qr_content", renewed}}, ben)["code"], 0);
    pause(500);
    saveScreen("signin-qr-scanned");
    EXPECT_EQ(call("/auth/qr/confirm", {{"qr_content", renewed}}, ben)["code"], 0);
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    expectMainWindowAndTokensInTheKeyring();
}

// The consent line's links leave through the system's URL opener: a stand-in "xdg-open" first
// on PATH writes down what it was asked to open. Traditional Chinese gets the "/zh-tw" pages.
TEST_F(SignInRoadTest, LegalLinksReachTheSystemUrlOpener)
{
    // In the X server's own folder: the home is shared with the tests running beside this one.
    const QString bin = x_.folder() + "/stand-in-bin";
    QDir().mkpath(bin);
    {
        QFile opener(bin + "/xdg-open");
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HALVORN_OPENED_FILE\"\n");
    }
    QFile::setPermissions(bin + "/xdg-open", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    struct Case {
        const char* lang;
        QString terms;
        QString privacy;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "https://halvorn.app/halvorn/legal/terms", "https://halvorn.app/halvorn/legal/privacy"},
        {"zh_TW.UTF-8", "https://halvorn.app/zh-tw/halvorn/legal/terms", "https://halvorn.app/zh-tw/halvorn/legal/privacy"},
    };
    for (const Case& c : cases) {
        // A file per case: the last case's openers, started by its late clicks, may still write after it stopped.
        const QString opened = x_.folder() + "/opened-" + c.lang + ".txt";
        start("light", [&](QProcessEnvironment& env) {
            env.insert("PATH", bin + ":" + env.value("PATH"));
            env.remove("BROWSER");
            env.remove("DEFAULT_BROWSER");
            env.insert("LANG", c.lang);
            env.insert("HALVORN_OPENED_FILE", opened);
        });
        ASSERT_TRUE(reached("/welcome")) << output_.toStdString();
        const QString login = window();
        ASSERT_FALSE(login.isEmpty());
        pause(800);
        // The consent line sits at the window's foot; its links are wherever the text puts them.
        auto seen = [&] {
            QFile file(opened);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                                  : QStringList();
        };
        const auto both = [&] { return seen().contains(c.terms) && seen().contains(c.privacy); };
        // On a loaded machine the first pass may come before the line is laid out: a few passes.
        for (int pass = 0; pass < 3 && !both(); ++pass) {
            for (int y = 506; y <= 540 && !both(); y += 7) {
                // One xdotool run clicks the whole row: a process per click made this test the suite's slowest.
                QStringList row;
                for (int x = 40; x <= 360; x += 10)
                    row << "mousemove" << "--window" << login << QString::number(x) << QString::number(y) << "click" << "1";
                x_.xdotool(row);
                pause(300);
            }
        }
        EXPECT_TRUE(spinUntil(both, 10'000))
            << c.lang << ": " << seen().join(' ').toStdString();
        for (const QString& url : seen()) EXPECT_TRUE(url == c.terms || url == c.privacy) << url.toStdString();
        stop();
    }
}

} // namespace
