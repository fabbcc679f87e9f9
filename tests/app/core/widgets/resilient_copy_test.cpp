// Copying through a refusing port onto the real clipboard, and the copy acknowledgements.
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QClipboard>
#include <QLabel>
#include <QPushButton>

namespace {

// The system clipboard, refused while "another program" holds it.
class BusyClipboard final : public ClipboardPort {
public:
    // The hold is counted from construction, so the port must be created right before the copy
    // under test.
    explicit BusyClipboard(Clock& clock, int64_t busyMs) : clock_(clock), until_(clock.nowMs() + busyMs) {}
    bool trySet(const QString& text) override
    {
        ++tries;
        // The clipboard is free from the very millisecond the deadline is reached.
        if (clock_.nowMs() < until_) return false;
        QGuiApplication::clipboard()->setText(text);
        return true;
    }
    int tries = 0;

private:
    Clock& clock_;
    int64_t until_;
};

class ResilientCopyTest : public KitTest {
protected:
    // Starts the copy without waiting for it. The returned optional stays empty until the copy
    // finishes and then holds whether it worked.
    std::shared_ptr<std::optional<bool>> copy(const QString& text)
    {
        auto out = std::make_shared<std::optional<bool>>();
        // The lambda captures nothing and takes everything as parameters, because those are kept
        // in the coroutine's frame while captures would die with the lambda when this method
        // returns.
        auto run = [](QWidget* c, QString t, std::shared_ptr<std::optional<bool>> o) -> Task<void> {
            o->emplace(co_await copyTextResiliently(c, std::move(t)));
        };
        fireAndForget("test.copy", run(page_, text, out));
        return out;
    }
    int errorSnacks() const
    {
        int n = 0;
        for (AppSnackBar* bar : page_->findChildren<AppSnackBar*>()) n += bar->type() == AppSnackType::error;
        return n;
    }
};

// There is one retry, 120 ms after the first attempt. A hold of 50 ms is over by then and the copy
// succeeds; one of 500 ms is not, so the copy fails with a single error message.
TEST_F(ResilientCopyTest, ABriefHoldSucceedsOnTheRetryALongOneShowsTheSnackOnce)
{
    struct Case {
        int busyMs;
        bool copied;
        int snacks;
    };
    for (const Case c : {Case{50, true, 0}, Case{500, false, 1}}) {
        // Known content shows that a failed copy leaves the clipboard as it was.
        QGuiApplication::clipboard()->setText("before");
        BusyClipboard port(clock_, c.busyMs);
        ScopedClipboardPort use(port);
        auto result = copy("hello");
        EXPECT_FALSE(result->has_value());
        clock_.advance(119);
        EXPECT_FALSE(result->has_value()) << "the retry waits 120 ms";
        clock_.advance(1);
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, c.copied);
        // The first attempt and one retry; even the failing case makes no third.
        EXPECT_EQ(port.tries, 2);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied ? "hello" : "before");
        EXPECT_EQ(errorSnacks(), c.snacks);
        clock_.advance(3000);
    }
}

TEST_F(ResilientCopyTest, AckSwapHoldsFor1230MsAfterTheLastTrigger)
{
    int builds = 0;
    auto* swap = add(new AckSwap([&](bool ack, std::function<void()>) {
        ++builds;
        return new QLabel(ack ? "copied" : "copy");
    }));
    swap->trigger();
    clock_.advance(600);
    swap->trigger();
    // That is 1829 ms after the first trigger, so the state holds only because the second trigger
    // started the time again.
    clock_.advance(1229);
    EXPECT_TRUE(swap->acknowledged());
    clock_.advance(1);
    EXPECT_FALSE(swap->acknowledged());
    // Construction, the two triggers and the return to the idle look account for the four builds.
    EXPECT_EQ(builds, 4);
}

TEST_F(ResilientCopyTest, AnchoredCheckSitsInsideAtTheRightEdgeAndIsGoneBy1450Ms)
{
    auto* middle = new QPushButton("copy", &window_);
    middle->setGeometry(300, 100, 80, 30);
    auto* edge = new QPushButton("copy", &window_);
    // This button ends at the window's right edge, so a badge has no room beside it and must go
    // inside.
    edge->setGeometry(window_.width() - 60, 200, 60, 30);
    middle->show();
    edge->show();
    showInAnchorCheck(middle);
    showInAnchorCheck(edge);
    QList<AckCheck*> badges = window_.findChildren<AckCheck*>();
    ASSERT_EQ(badges.size(), 2);
    // The button ends at 300 + 80 = 380, and 4 more gives 384. Its vertical centre is 115, and
    // half of the 26 high badge above that gives 102.
    EXPECT_EQ(badges[0]->geometry(), QRect(384, 102, 26, 26)) << "4 right of the element, centred on it";
    EXPECT_EQ(badges[1]->geometry().right(), edge->geometry().right()) << "inside its own right edge";
    // The badge covers part of the button here, so clicks have to pass through it.
    EXPECT_TRUE(badges[1]->testAttribute(Qt::WA_TransparentForMouseEvents));
    clock_.advance(180);
    EXPECT_DOUBLE_EQ(badges[0]->progress(), 1.0);
    // Together with the 180 ms above this makes 1450 ms.
    clock_.advance(1270);
    for (AckCheck* b : badges) EXPECT_FALSE(b->isVisible());
}

TEST_F(ResilientCopyTest, SelectionAreaCopiesTheSelectionAndNothingWhenEmpty)
{
    QString reported;
    auto* label = new QLabel("select me please");
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* area = add(new ResilientSelectionArea(label, [&](const QString& s) { reported = s; }));
    QGuiApplication::clipboard()->setText("untouched");
    label->setFocus();
    area->copySelection();
    clock_.flush();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched") << "an empty selection copies nothing";
    // The first six characters are "select".
    label->setSelection(0, 6);
    // The key press goes to the label, which has the focus, and the surrounding area must still
    // carry out the copy and report the text.
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "select");
    EXPECT_EQ(reported, "select");
}

} // namespace
