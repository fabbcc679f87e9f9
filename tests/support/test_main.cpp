// gtest main with a QApplication on the offscreen platform, so every test has an event loop.
// Each test program runs in a home, XDG folders and a temporary folder of its own, which the
// programs it starts inherit: two runs of the suite, or two programs of one run, never see each
// other's downloads, caches or temporary files.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

// Set for the test program's children: a test that starts its own program as a child (to run
// one case on an X server, say) gives it the folders it means it to have.
constexpr char kPrivateFolders[] = "HALVORN_TEST_PRIVATE_FOLDERS";

std::unique_ptr<QTemporaryDir> usePrivateFolders()
{
    if (qEnvironmentVariableIsSet(kPrivateFolders)) return nullptr;
    auto root = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("halvorn-test-XXXXXX")));
    if (!root->isValid()) {
        std::fprintf(stderr, "cannot create the test program's private folder: %s\n", qPrintable(root->errorString()));
        std::exit(1);
    }
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"TMPDIR", "tmp"},
    };
    for (const auto& [name, folder] : folders) {
        const QString path = root->filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    }
    // Others may pass through to the temporary folder (a test runs a child as another user in a
    // folder of its own there), but list nothing and reach no home.
    constexpr auto kPassOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                               QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QFile::setPermissions(root->path(), kPassOnly);
    QFile::setPermissions(root->filePath(QStringLiteral("tmp")), kPassOnly);
    QFile::setPermissions(root->filePath(QStringLiteral("home")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(kPrivateFolders, QFile::encodeName(root->path()));
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Outlives the application, so it is removed after everything that wrote into it.
    const std::unique_ptr<QTemporaryDir> folders = usePrivateFolders();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
