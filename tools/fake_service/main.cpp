// halvorn-fake-service: the chat service on this machine, for running the client without the
// real one. By default it answers only what a test scripts; with --stateful (implied by --demo
// and --state) it keeps accounts, conversations, realtime fan-out, keys and files.
// In those modes the demo mini apps are also served over HTTPS for "*.apps.<domain>", with a
// certificate kept beside the state file ("<state>.tls") and pinned by the client.
// Prints "apps https://127.0.0.1:PORT" and "apps-certificate-sha256 HEX" for the HTTPS port, then
// "origin http://127.0.0.1:PORT" once it listens, then one line per sign-in code.
//
//   halvorn-fake-service --demo --state ~/.local/state/halvorn-dev/service.json --port 18720 --apps-port 18721
#include "platform/process/termination_signals.h"
#include "tests/support/fake_service/apps_tls_server.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/local_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

int main(int argc, char** argv)
{
    // The demo picture is drawn with QImage, which needs a GUI application without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Local chat service for Halvorn");
    parser.addHelpOption();
    const QCommandLineOption stateful("stateful", "Keep accounts, conversations and messages.");
    const QCommandLineOption demo("demo", "Seed two demo accounts with a shared group (implies --stateful).");
    const QCommandLineOption state("state", "Keep the state in FILE across restarts (implies --stateful).", "FILE");
    const QCommandLineOption port("port", "Listen on PORT (default: a free port).", "PORT", "0");
    const QCommandLineOption appsPort("apps-port", "Serve the mini apps over HTTPS on PORT (default: a free port).", "PORT", "0");
    const QCommandLineOption appsDomain("apps-domain", "The mini apps' hosts are \"*.apps.DOMAIN\" (default: demo.invalid).",
                                        "DOMAIN", "demo.invalid");
    const QCommandLineOption friends("friends", "With --demo, give Ada N friends more (the contacts tab at scale).", "N", "0");
    parser.addOptions({stateful, demo, state, port, appsPort, appsDomain, friends});
    parser.process(app);
    // A stop asked for (the tests' terminate, run.sh's kill, Ctrl-C) ends the event loop, so the
    // destructors run and remove the files folder a run without a state file makes in /tmp.
    onTerminationSignal([] { QCoreApplication::quit(); });
    struct sigaction asTerm {};
    sigaction(SIGTERM, nullptr, &asTerm);
    sigaction(SIGINT, &asTerm, nullptr);

    const auto portOf = [&](const QCommandLineOption& option) -> std::optional<quint16> {
        bool ok = false;
        const uint value = parser.value(option).toUInt(&ok);
        if (!ok || value > 65535) return std::nullopt;
        return static_cast<quint16>(value);
    };
    const std::optional<quint16> portValue = portOf(port);
    const std::optional<quint16> appsPortValue = portOf(appsPort);
    if (!portValue || !appsPortValue) {
        std::fprintf(stderr, "--port and --apps-port need a number from 0 to 65535\n");
        return 2;
    }
    try {
        testsupport::FakeChatService fake(*portValue);
        std::unique_ptr<testsupport::LocalChatService> service;
        std::unique_ptr<testsupport::AppsTlsServer> apps;
        if (parser.isSet(stateful) || parser.isSet(demo) || parser.isSet(state)) {
            fake.setRecording(false);
            service = std::make_unique<testsupport::LocalChatService>(
                fake, testsupport::LocalServiceOptions{
                          .demo = parser.isSet(demo), .statePath = parser.value(state), .printCodes = true,
                          .livePresenceMs = 15'000, .historyTourMessages = 3'000,
                          .demoFriends = parser.value(friends).toInt()});
            const QString tlsFolder = parser.value(state).isEmpty() ? QString() : parser.value(state) + QStringLiteral(".tls");
            apps = std::make_unique<testsupport::AppsTlsServer>(fake, parser.value(appsDomain), tlsFolder, *appsPortValue);
            std::printf("apps %s\n", qPrintable(apps->origin()));
            std::printf("apps-certificate-sha256 %s\n", apps->pin().constData());
        }
        std::printf("origin %s\n", qPrintable(fake.origin()));
        if (parser.isSet(demo))
            std::printf("demo accounts: %s and %s (the code appears here when the client asks for it)\n",
                        qPrintable(testsupport::kDemoPhoneA), qPrintable(testsupport::kDemoPhoneB));
        if (parser.isSet(demo))
            std::printf("QR sign-in without a phone: curl -X POST %s/v1/dev/qr/confirm-newest\n", qPrintable(fake.origin()));
        std::fflush(stdout);
        // Changes reach the state file within a fraction of a second, so a plain kill loses nothing.
        return QCoreApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvorn-fake-service: %s\n", e.what());
        return 1;
    }
}
