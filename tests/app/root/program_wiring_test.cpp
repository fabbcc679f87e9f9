// The program's own wiring: the root scope and the root widget built exactly as the app
// library's entry builds them leave at its default only what waiting_ports.txt lists, each with
// the page it waits for and the issue that builds it; a listed port that is bound now fails too,
// so the list stays honest. The waiting list is printed with every run.
#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/chat/logic/attachments/voice_playback.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/root/app_root.h"
#include "platform/log/logger.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <iostream>
#include <set>
#include <map>
#include <memory>

using testsupport::runTask;

namespace {

// The list beside this test: "<port>[.<member>]  <the page it waits for> (<issue tag> …)".
std::map<std::string, QString> waitingList(QStringList* malformed)
{
    std::map<std::string, QString> out;
    QFile file(QStringLiteral(HALVORN_WAITING_PORTS));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
    static const QRegularExpression tag(QStringLiteral("\\bW\\d+-\\d+[a-z]?\\b"));
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype gap = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString note = gap < 0 ? QString() : line.mid(gap).trimmed();
        if (note.isEmpty() || !tag.match(note).hasMatch()) malformed->append(line);
        out[line.left(gap < 0 ? line.size() : gap).toStdString()] = note;
    }
    return out;
}

// What the root widget and the process install besides the providers.
std::vector<std::string> unboundHooks(QWidget* root)
{
    std::vector<std::string> out;
    const LinkLauncherPorts links = linkLauncherPortsFor(root);
    if (!links.urls) out.push_back("linkLauncherPorts.urls");
    if (!links.zandelWindows) out.push_back("linkLauncherPorts.zandelWindows");
    if (!links.zandelEntries) out.push_back("linkLauncherPorts.zandelEntries");
    if (!MessageNotifier::audioDurationProbe) out.push_back("messageNotifier.audioDurationProbe");
    if (!audioCacheResolve()) out.push_back("voicePlayback.audioCacheResolve");
    return out;
}

class ProgramWiringTest : public ::testing::Test {
protected:
    ProgramWiringTest()
    {
        previousHook_ = setPrintHook([](const std::string&) {});
        // The program's own files stay in folders of this test.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            saved_.emplace_back(name, qgetenv(name));
            qputenv(name, home_.file(name).toUtf8());
        }
    }
    ~ProgramWiringTest() override
    {
        app_.reset();
        content_.reset();
        for (const auto& [name, value] : saved_) qputenv(name, value);
        setPrintHook(previousHook_);
    }

    testsupport::TempDir home_;
    std::unique_ptr<QWidget> content_ = std::make_unique<QWidget>();
    std::unique_ptr<AppRoot> app_;

private:
    std::vector<std::pair<const char*, QByteArray>> saved_;
    PrintHook previousHook_;
};

TEST_F(ProgramWiringTest, LeavesAtItsDefaultOnlyWhatTheWaitingListNames)
{
    app_ = runTask(AppRoot::start({.serviceOrigin = QStringLiteral("http://127.0.0.1:9")}, content_.get()));
    ASSERT_TRUE(app_ && app_->rootWidget());

    std::vector<std::string> unbound;
    for (const UnboundPort& p : unboundPorts(app_->scope())) unbound.push_back(p.name());
    for (std::string& h : unboundHooks(app_->rootWidget())) unbound.push_back(std::move(h));
    EXPECT_FALSE(declaredPortNames().empty());

    QStringList malformed;
    const std::map<std::string, QString> waiting = waitingList(&malformed);
    // The list may be empty once everything is bound, but it is there.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(HALVORN_WAITING_PORTS))) << "no list at " HALVORN_WAITING_PORTS;
    EXPECT_TRUE(malformed.isEmpty()) << "each line names the page it waits for and its issue's tag: "
                                     << malformed.join(QStringLiteral(" | ")).toStdString();

    std::cout << "Ports, hooks and callbacks the program leaves at their default:\n";
    std::set<std::string> seen;
    for (const std::string& name : unbound) {
        seen.insert(name);
        const auto listed = waiting.find(name);
        if (listed == waiting.end()) {
            ADD_FAILURE() << name << " is at its default in the program and not on the waiting list: bind it";
            continue;
        }
        std::cout << "  " << name << "  " << listed->second.toStdString() << "\n";
    }
    for (const auto& [name, note] : waiting)
        if (!seen.count(name)) ADD_FAILURE() << name << " is bound in the program now: remove its line from the waiting list";
}

} // namespace
