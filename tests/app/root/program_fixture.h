#pragma once
// The program as a new user meets it: the local chat service on loopback with its demo data,
// private folders, and the application's own root (AppRoot, exactly as the app library's entry
// starts it) in a real window, on virtual time. The cases run in a child of the test program
// with a D-Bus session and an unlocked keyring of their own on a private X server, so the
// session the program stores never meets another test's.
//
//   TEST(UpdateOfferTest, RunsInItsOwnSession) { runProgramCases("UpdateOfferProgramTest"); }
//   class UpdateOfferProgramTest : public ProgramFixture {};
//   TEST_F(UpdateOfferProgramTest, ...) { startProgram(); signIn(testsupport::kDemoPhoneA); ... }

#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/root/app_root.h"
#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class AppRouter;
class TolvekApp;
struct ChatListRow;

// Runs each case of the suite in a child of its own, with its own session bus, keyring and
// folders, on one private X server.
void runProgramCases(const char* suite);

class ProgramFixture : public ::testing::Test {
protected:
    ProgramFixture();
    ~ProgramFixture() override;
    void SetUp() override;

    // Starts the program in its window against the local service.
    void startProgram();
    // Signs in through the code flow and waits for the shell's first page.
    void signIn(const QString& phone);
    // Runs the event loop and moves virtual time on frame by frame until done holds, for at
    // most guardMs of real time (longer for real work that a busy machine slows down).
    bool settleUntil(const std::function<bool()>& done, int64_t maxVirtualMs = 30'000, int guardMs = testsupport::kTaskGuardMs);
    // Moves the virtual clock by that much while the event loop turns, and lets at least wallMs
    // of real time pass (the local service's answers, the theme's cross-fade); for pauses with
    // nothing to wait for.
    void settle(int64_t virtualMs, int64_t wallMs = 50);
    // Goes to a location and waits until the router view shows its page.
    void go(const QString& location);

    ProviderContainer& scope() const;
    TolvekApp& root() const;
    AppRouter& router() const;
    QWidget& window() const { return *window_; }
    // The first visible widget of the type in the window (with that object name when given).
    template <typename W> W* visible(const QString& objectName = {}) const
    {
        for (W* w : window().findChildren<W*>(objectName))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // The topmost open sheet over the window, and its top page when it is a W.
    DesktopModalSheet* sheet() const
    {
        const QList<DesktopModalSheet*> open = DesktopModalSheet::openIn(&window());
        return open.isEmpty() ? nullptr : open.last();
    }
    template <typename W> W* top() const
    {
        DesktopModalSheet* s = sheet();
        return s ? qobject_cast<W*>(s->stack()->top()) : nullptr;
    }
    // A press and release in the middle of w; Escape to the focused widget.
    static void click(QWidget* w);
    void escape();
    // Clicks the first row of the conversation list that `which` picks, as the user would;
    // false when the list shows none.
    bool clickChatListRow(const std::function<bool(const ChatListRow&)>& which);
    // The demo agent's own account, once the user's agents are loaded; empty when it never comes.
    QString demoAgentUserId();
    // A picture of the window in HALVORN_SCREENS_DIR, when that is set.
    void saveScreen(const QString& name);

    testsupport::TempDir home;
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    std::unique_ptr<testsupport::LocalChatService> service;

private:
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<AppRoot> app_;
    PrintHook previousHook_;
};
