// The desktop sheet and the modal navigation: sizes under the window, the close light and the
// back dot, Esc and the barrier, the chrome a sub-page borrows and gives back, snacks inside.
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_snack.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QEnterEvent>
#include <QLabel>

namespace {

// Starts a navigation task and keeps its value once it completes.
class SheetRun {
public:
    explicit SheetRun(Task<QVariant> task)
    {
        // As the task and the result are parameters, the coroutine owns them and can finish after
        // this object has gone.
        auto run = [](Task<QVariant> t, std::shared_ptr<std::optional<QVariant>> out) -> Task<void> {
            try {
                out->emplace(co_await t);
            } catch (...) {
                // A failure also counts as done, but leaves a valid value. A test that expects an
                // invalid QVariant therefore fails on an exception instead of taking it for a
                // plain close.
                out->emplace(QStringLiteral("failed"));
            }
        };
        fireAndForget("test.sheet", run(std::move(task), result_));
    }
    bool done() const { return result_->has_value(); }
    // Call it only once done() is true, as it reads the optional without a check. The tests assert
    // done() first.
    QVariant value() const { return **result_; }

private:
    // The outer optional tells "still open" from "closed without a value", which is a set optional
    // holding an invalid QVariant.
    std::shared_ptr<std::optional<QVariant>> result_ = std::make_shared<std::optional<QVariant>>();
};

class DesktopModalSheetTest : public KitTest {
protected:
    DesktopModalSheet* sheet() const
    {
        // With several sheets open, the last in the list is the one the tests act on. A pointer
        // from here should not be kept across a close.
        const QList<DesktopModalSheet*> open = DesktopModalSheet::openIn(&window_);
        return open.isEmpty() ? nullptr : open.last();
    }
    // The key goes to whatever has the focus, so this also relies on the sheet having taken the
    // focus when it opened.
    void esc() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }
    QString shownTitle() const { return static_cast<QLabel*>(sheet()->titleLabel())->text(); }
};

} // namespace

TEST_F(DesktopModalSheetTest, PresetsShrinkWithTheWindow)
{
    struct Case {
        DesktopModalSize size;
        QSize window;
        QSize sheet;
    };
    // In an 800 by 700 window each preset has its full size. In one of 400 by 500 the compact
    // preset of 440 by 540 is too large both ways and shrinks to fill the window.
    const Case cases[] = {
        {DesktopModalSize::compact, {800, 700}, {440, 540}},
        {DesktopModalSize::standard, {800, 700}, {520, 560}},
        {DesktopModalSize::square, {800, 700}, {560, 600}},
        {DesktopModalSize::compact, {400, 500}, {400, 500}},
    };
    for (const Case& c : cases) {
        window_.resize(c.window);
        QApplication::processEvents();
        SheetRun run(DesktopModalSheet::show(page_, new QLabel("page"), "Title", {.size = c.size}));
        ASSERT_NE(sheet(), nullptr);
        EXPECT_EQ(sheet()->size(), c.sheet) << kitEnumName(c.size).toStdString();
        EXPECT_EQ(sheet()->geometry().center(), QRect(QPoint(), c.window).center());
        sheet()->closeWith();
        QApplication::processEvents();
    }
}

TEST_F(DesktopModalSheetTest, EscGoesBackOnePageThenCloses)
{
    SheetRun run(pushAsModal(page_, new QLabel("first"), {.title = "Sheet"}));
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), sheet()->closeButton()) << "the close light has the focus on open";
    EXPECT_FALSE(sheet()->closeButton()->backFace());
    // Pushing from the page on top of the stack stays in the same sheet, whose chrome then shows
    // the inner title and a back dot in place of the close light.
    SheetRun inner(pushModalSubPage(sheet()->stack()->top(), new QLabel("second"), "Inner"));
    EXPECT_TRUE(sheet()->closeButton()->backFace());
    EXPECT_EQ(shownTitle(), "Inner");
    esc();
    EXPECT_TRUE(inner.done());
    EXPECT_FALSE(run.done());
    EXPECT_FALSE(sheet()->closeButton()->backFace());
    EXPECT_EQ(shownTitle(), "Sheet");
    esc();
    ASSERT_TRUE(run.done());
    // Esc completes the task with an invalid QVariant, so the caller can tell it from a page that
    // returned a result.
    EXPECT_FALSE(run.value().isValid());
}

TEST_F(DesktopModalSheetTest, BackDotPopsAndBarrierClosesWithNoValue)
{
    SheetRun run(pushAsModal(page_, new QLabel("first"), {.title = "Sheet"}));
    SheetRun inner(pushModalSubPage(sheet()->stack()->top(), new QLabel("second"), "Inner"));
    QTest::mouseClick(sheet()->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(inner.done());
    EXPECT_EQ(sheet()->stack()->depth(), 1);
    // A point close to the window's corner, clear of the centred sheet, so the click reaches the
    // barrier.
    QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(run.done());
    EXPECT_FALSE(run.value().isValid());
}

TEST_F(DesktopModalSheetTest, PopModalResultClosesTheFirstPageThroughTheSheet)
{
    auto* first = new QLabel("first");
    SheetRun run(pushAsModal(page_, first));
    auto* second = new QLabel("second");
    SheetRun inner(pushModalSubPage(first, second, "Inner"));
    // The same call has two effects. With two pages on the stack it pops the second and completes
    // that page's task with 7. On the first page there is nothing to go back to, so it closes the
    // sheet and hands "done" to the task that opened it.
    popModalResult(second, 7);
    ASSERT_TRUE(inner.done());
    EXPECT_EQ(inner.value().toInt(), 7);
    popModalResult(first, "done");
    ASSERT_TRUE(run.done());
    EXPECT_EQ(run.value().toString(), "done");
}

TEST_F(DesktopModalSheetTest, ControllerOnlyInAFixedSheet)
{
    // This page lies in the window outside any sheet, so there is no controller to find.
    EXPECT_EQ(DesktopModalScope::controllerOf(page_), nullptr);
    auto* adaptivePage = new QLabel("short");
    SheetRun adaptive(pushAsModal(page_, adaptivePage, {.title = "Adaptive", .adaptiveHeight = true}));
    EXPECT_EQ(DesktopModalScope::controllerOf(adaptivePage), nullptr);
    EXPECT_LT(sheet()->height(), 200) << "as tall as its content";
    SheetRun nested(pushModalSubPage(adaptivePage, new QLabel("fresh"), "Fresh"));
    EXPECT_EQ(DesktopModalSheet::openIn(&window_).size(), 2) << "no stack to push on: a new sheet";
    // One Esc for each sheet: the first closes the nested one on top, the second the adaptive one
    // beneath it.
    esc();
    esc();
    EXPECT_TRUE(adaptive.done());
    auto* fixedPage = new QLabel("page");
    SheetRun fixed(pushAsModal(page_, fixedPage));
    EXPECT_NE(DesktopModalScope::controllerOf(fixedPage), nullptr);
    sheet()->closeWith();
}

TEST_F(DesktopModalSheetTest, SubPageGivesBackTitleAndActionsUnlessTheSheetWentFirst)
{
    auto* first = new QLabel("first");
    SheetRun run(pushAsModal(page_, first, {.title = "Members"}));
    ModalChromeController* controller = DesktopModalScope::controllerOf(first);
    auto* add = new ModalChromeActionButton({}, "Add", {});
    controller->setActions(QList<QWidget*>{add});
    EXPECT_TRUE(add->isVisible());
    SheetRun inner(pushModalSubPage(first, new QLabel("second"), "Pick"));
    // The sub-page borrows the chrome, so the controller's actions are unset, not an empty list,
    // for as long as it is open. The button itself is only hidden and must live on, because the
    // same one is shown again after the pop.
    EXPECT_FALSE(add->isVisible());
    EXPECT_FALSE(controller->actions().has_value());
    sheet()->stack()->pop();
    EXPECT_EQ(controller->title(), "Members");
    ASSERT_TRUE(controller->actions().has_value());
    EXPECT_TRUE(add->isVisible());

    SheetRun again(pushModalSubPage(first, new QLabel("third"), "Pick"));
    sheet()->closeWith();
    // Deferred deletion normally waits for the event loop. Forcing it here destroys the sheet
    // inside the test, while the sub-page has not given back its title and actions. From here on,
    // neither the controller nor the button may be touched.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(again.done()) << "the sheet went first: the sub-page completes, nothing restored, nothing fails";
    EXPECT_TRUE(run.done());
}

TEST_F(DesktopModalSheetTest, SnackFromASheetShowsInsideItAndLongTitlesStayCentred)
{
    auto* first = new QLabel("first");
    const QString longTitle = QString("A very long title ").repeated(10);
    SheetRun run(pushAsModal(page_, first, {.title = longTitle, .size = DesktopModalSize::compact}));
    showAppSnack(first, "Saved", AppSnackType::success);
    ASSERT_NE(SnackHost::nearest(first), nullptr);
    // The nearest host must be the sheet itself, not the window behind it, or the snack would
    // appear under the barrier.
    EXPECT_EQ(SnackHost::nearest(first)->page(), sheet());
    auto* title = static_cast<QLabel*>(sheet()->titleLabel());
    // 180 characters cannot fit a compact sheet, so the label's text ends in an ellipsis. The
    // shortened title must still be centred on the whole chrome, not on the room left beside the
    // close light.
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(title->geometry().center().x(), sheet()->chrome()->rect().center().x());
    sheet()->closeWith();
}

TEST_F(DesktopModalSheetTest, TheCloseLightFadesItsGlyphOnHoverAndTheCornersFollowTheSize)
{
    SheetRun run(pushAsModal(page_, new QLabel("first"), {.title = "Sheet"}));
    ModalCloseButton* close = sheet()->closeButton();
    // Sent by hand so that the hover does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(12, 12), QPointF(12, 12), close->mapToGlobal(QPointF(12, 12)));
    QApplication::sendEvent(close, &enter);
    EXPECT_EQ(close->hoverProgress(), 0.0) << "the glyph comes in, not at once";
    // Half of the 150 ms fade. As it eases out, progress is already past 0.5 here, and the second
    // 75 ms bring it to exactly 1.
    clock_.advance(75);
    EXPECT_GT(close->hoverProgress(), 0.5) << "easing out";
    EXPECT_LT(close->hoverProgress(), 1.0);
    clock_.advance(75);
    EXPECT_EQ(close->hoverProgress(), 1.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(close, &leave);
    clock_.advance(150);
    EXPECT_EQ(close->hoverProgress(), 0.0);

    // The rounded mask is set with the size, before any paint.
    sheet()->resize(300, 200);
    // No events are processed after the resize, so a mask that waited for a paint would still have
    // the old size. The bounding rectangle leaves the rounding itself unchecked.
    EXPECT_EQ(sheet()->mask().boundingRect(), QRect(0, 0, 300, 200));
    esc();
}
