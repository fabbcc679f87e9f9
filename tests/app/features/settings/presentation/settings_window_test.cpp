/*
 * Opens the real settings window over a test window and works it as a user would, with clicks and
 * keys. The fixture starts the window's task without waiting for it, runs the event loop once and
 * then looks the window up, so every later step acts on a window that is already showing. Taps go
 * through sidebar rows found by their label, and the results are read from the detail pane: its
 * root page, its navigator's depth and its count of starts. Further tests cover the card's size
 * and the ways to close the window.
 */
#include "app/features/settings/presentation/desktop_settings_window.h"

#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/features/settings/presentation/settings_detail_pane.h"
#include "app/features/settings/presentation/settings_sidebar.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/run_task.h"

#include <QLabel>
#include <QPointer>

namespace {

// A plugged-in page that names its section.
QWidget* namedPage(const QString& name)
{
    auto* page = new QLabel(name);
    page->setObjectName(name);
    return page;
}

class SettingsWindowTest : public KitTest {
protected:
    DesktopSettingsWindow* open(SettingsPages pages, std::optional<SettingsSection> section = std::nullopt)
    {
        fireAndForget("test.settings", showDesktopSettingsWindow(&window_, scope, std::move(pages), std::nullopt, section));
        QApplication::processEvents();
        // The lookup gives null when no window is open, so callers assert the result before using
        // it.
        return DesktopSettingsWindow::openIn(&window_);
    }
    void tap(DesktopSettingsWindow* w, const QString& label)
    {
        SettingsSidebarRow* row = w->sidebar()->row(label);
        // A fatal assertion in a helper leaves only the helper: a missing row fails the test, but
        // the test body carries on after the call.
        ASSERT_TRUE(row) << label.toStdString();
        QTest::mouseClick(row->ink(), Qt::LeftButton, {}, row->ink()->rect().center());
        QApplication::processEvents();
    }
    ProviderContainer scope;
};

TEST_F(SettingsWindowTest, APluggedInPageIsTheSectionsRootAndAMissingOneShowsTheEmptyState)
{
    SettingsPages pages;
    int made = 0;
    pages.sections[SettingsSection::storage] = [&](const SettingsPageArgs& a) {
        ++made;
        // Comparing addresses proves that the page gets the caller's own container and not a copy
        // with separate state.
        EXPECT_EQ(&a.scope, &scope);
        EXPECT_TRUE(a.window);
        return namedPage("storagePage");
    };
    DesktopSettingsWindow* w = open(std::move(pages), SettingsSection::storage);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->pane()->rootPage()->objectName(), "storagePage");
    EXPECT_TRUE(w->sidebar()->row("Storage")->highlighted());
    tap(w, "About Halvorn");
    EXPECT_EQ(w->pane()->rootPage()->objectName(), "settingsPlaceholder") << "no about page yet";
    tap(w, "Storage");
    // One page was made on opening and one on coming back. The visit to the section without a page
    // made none.
    EXPECT_EQ(made, 2) << "a fresh page each time the section is shown";
}

TEST_F(SettingsWindowTest, APagePushedInThePaneGoesWithTheSectionButStaysOnARepeatedTap)
{
    SettingsPages pages;
    pages.sections[SettingsSection::appearance] = [](const SettingsPageArgs&) { return namedPage("appearancePage"); };
    DesktopSettingsWindow* w = open(std::move(pages), SettingsSection::appearance);
    ASSERT_TRUE(w);
    // The guarded pointer turns null when the page is destroyed, which tells a deleted page from
    // one that is only hidden.
    QPointer<QWidget> pushed = namedPage("chatColours");
    // The task goes in as a parameter because a coroutine keeps its parameters in its own frame. A
    // capture would live in the temporary lambda, which is gone after this statement while the
    // coroutine may still be suspended. The page's result is dropped.
    fireAndForget("test.push", [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(
                                   pushSettingsPanePage(w->pane()->rootPage(), pushed, "Chat colours")));
    QApplication::processEvents();
    ASSERT_EQ(w->pane()->navigator()->depth(), 2) << "pushed inside the pane, not as a sheet";
    EXPECT_TRUE(DesktopModalSheet::openIn(&window_).isEmpty());
    // A repeated tap must leave this count and the depth of 2 alone, while another section adds
    // one start and brings the depth back to the root page.
    const int starts = w->pane()->starts();
    tap(w, "Appearance");
    EXPECT_EQ(w->pane()->starts(), starts);
    EXPECT_EQ(w->pane()->navigator()->depth(), 2);
    tap(w, "Language");
    EXPECT_EQ(w->pane()->starts(), starts + 1);
    EXPECT_EQ(w->pane()->navigator()->depth(), 1);
    // Runs the deletions that are still queued, as processing events alone may leave them pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pushed.isNull());
}

TEST_F(SettingsWindowTest, TheCardIsClampedInsideItsWindow)
{
    struct Case {
        QSize window;
        QSize card;
    };
    // Each side is the smaller of the full card, 820 by 560, and the window less 64. A 900 by 600
    // window has 836 by 536 to spare, so the width stops at 820 while the height shrinks to 536.
    const std::vector<Case> cases{
        {{1200, 800}, {820, 560}}, {{700, 500}, {636, 436}}, {{760, 520}, {696, 456}}, {{900, 600}, {820, 536}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height());
        EXPECT_EQ(DesktopSettingsWindow::sizeFor(c.window), c.card);
    }
}

TEST_F(SettingsWindowTest, EscapeTheCloseLightAndTheScrimEachCloseTheWindow)
{
    const std::vector<std::function<void(DesktopSettingsWindow*)>> ways{
        [](DesktopSettingsWindow* w) { QTest::keyClick(w->route(), Qt::Key_Escape); },
        [](DesktopSettingsWindow* w) { QTest::mouseClick(w->closeButton(), Qt::LeftButton); },
        [](DesktopSettingsWindow* w) {
            // The press and release are sent to the route itself, close to its corner, so that
            // they land on the scrim and not on the card.
            QTest::mousePress(w->route(), Qt::LeftButton, {}, QPoint(4, 4));
            QTest::mouseRelease(w->route(), Qt::LeftButton, {}, QPoint(4, 4));
        },
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(i);
        DesktopSettingsWindow* w = open({});
        ASSERT_TRUE(w);
        ways[i](w);
        // Closing may finish some time after the input, so the test waits for the lookup to come
        // back empty. The queued deletions then run, so that the next round starts without the old
        // window.
        EXPECT_TRUE(testsupport::spinUntil([&] { return DesktopSettingsWindow::openIn(&window_) == nullptr; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
