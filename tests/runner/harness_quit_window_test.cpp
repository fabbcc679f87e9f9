// Halvorn lent to a running harness, then quit for real: the Local Agents tab's check-up attaches
// to the stand-in harness and writes the relay's block into the owner's profile patch; the
// tray's Quit and SIGTERM each end the program with the owner's own file back as it was.
#include "platform/prefs/preference_store.h"
#include "tests/app/core/services/local_agent/dsh/dsh_fixture.h"
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <signal.h>

using testsupport::spinUntil;

namespace {

constexpr char kOwnersPatch[] = "- remove:\n    - id: mine\n";
const QString kRelayBlockBegin = QStringLiteral("# >>> halvorn managed");

class HarnessQuitWindowTest : public HalvornWindowTest {
protected:
    // Signs in with the harness added as a local agent service and opens the Local Agents tab,
    // whose check-up attaches and mounts the relay's block.
    void attachThroughTheLocalAgentsTab()
    {
        dsh_.withoutLoader();
        ASSERT_TRUE(dsh_.start());
        QFile patch(dsh_.patchPath());
        ASSERT_TRUE(patch.open(QIODevice::WriteOnly));
        patch.write(kOwnersPatch);
        patch.close();
        start("light", [this](QProcessEnvironment& env) {
            env.insert("HALVORN_DSH_URL", dsh_.base().toString());
            const QString prefs = env.value("XDG_CONFIG_HOME") + "/Halvorn/Halvorn/preferences.ini";
            QDir().mkpath(QFileInfo(prefs).path());
            PreferenceStore(prefs).setStringList("local_agents_added_services", {"deepseek_harness"});
        });
        signInAsAda();
        if (HasFatalFailure()) return;
        const QString main = window(900);
        ASSERT_FALSE(main.isEmpty());
        pause(1'000);
        // The rail: 48 px of tint, then 40-px items 8 px apart; Local Agents is the sixth.
        click(main, 36, 48 + 8 + 20 + 5 * 48);
        ASSERT_TRUE(reached("/local-agents")) << output_.toStdString();
        ASSERT_TRUE(spinUntil([&] { return dsh_.readPatch().contains(kRelayBlockBegin); }, 60'000))
            << "the check-up mounts the relay: " << dsh_.readPatch().toStdString() << output_.toStdString();
        EXPECT_TRUE(dsh_.readPatch().startsWith(kOwnersPatch)) << "the owner's entries stay above the block";
        ASSERT_GT(halvornPid(), 0);
    }

    // Its tray icon, once docked (a name search does not find it).
    QString trayIcon(int pid)
    {
        QString found;
        spinUntil([&] {
            for (const QString& w : x_.xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n', Qt::SkipEmptyParts)) {
                const QSize size = windowSize(w);
                if (size.width() > 0 && size.width() <= 64 && size.height() <= 64) found = w;
            }
            return !found.isEmpty();
        }, 30'000);
        return found;
    }

    // The process ended by itself, and the owner's file is whole again.
    void expectTheOwnersPatchBack(int pid)
    {
        ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(QString("/proc/%1/comm").arg(pid)); }, 30'000))
            << "Halvorn ends";
        EXPECT_EQ(dsh_.readPatch(), kOwnersPatch);
        EXPECT_FALSE(output_.contains("exit step timed out")) << output_.toStdString();
        const QFileInfo info(dsh_.patchPath());
        EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0) << "still private";
    }

    dsh_testing::StandInDsh dsh_;
};

TEST_F(HarnessQuitWindowTest, TheTraysQuitGivesTheOwnersPatchBack)
{
    if (const QString absent = XServer::missing({"trayer"}); !absent.isEmpty())
        GTEST_SKIP() << "needs " << absent.toStdString();
    ASSERT_TRUE(x_.startTray()) << "no tray host";
    attachThroughTheLocalAgentsTab();
    if (HasFatalFailure()) return;
    const int pid = static_cast<int>(halvornPid());
    const QString icon = trayIcon(pid);
    ASSERT_FALSE(icon.isEmpty());
    // The quit item is the menu's last: Up from no selection reaches it.
    x_.xdotool({"mousemove", "--window", icon, "6", "6", "click", "3"});
    pause(1'000);
    x_.xdotool({"key", "Up", "Return"});
    expectTheOwnersPatchBack(pid);
}

TEST_F(HarnessQuitWindowTest, SigtermGivesTheOwnersPatchBack)
{
    attachThroughTheLocalAgentsTab();
    if (HasFatalFailure()) return;
    const int pid = static_cast<int>(halvornPid());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    expectTheOwnersPatchBack(pid);
}

} // namespace
