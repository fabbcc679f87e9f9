/*
 * Drives short motion effects on a hand-advanced clock: a locating ring, a counter that makes a
 * group of rings play, a press-and-hold squeeze and an opacity pulse. Each test triggers an effect
 * through a controller, a setter or a synthetic mouse event, advances the clock by exact
 * milliseconds and reads the resulting progress, scale or opacity. The reduced-motion flag is
 * shared by the whole process, so tests that set it must put it back. The last test reads that
 * flag's source over D-Bus, with an adaptor here standing in for the desktop portal.
 */
#include "app/core/widgets/shared/locate_ring.h"
#include "app/core/widgets/shared/motion_feedback.h"

#include "platform/motion/reduced_motion.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/run_task.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QLabel>

namespace {

class MotionTest : public KitTest {
protected:
    // The flag outlives a single test, so leaving it true would suppress motion in tests that run
    // later.
    void TearDown() override { setReducedMotion(false); }
    static QLabel* box() { return new QLabel("row"); }
    void press(QWidget* w, QPoint at = {10, 10}) { QTest::mousePress(w, Qt::LeftButton, {}, at); }
    void moveTo(QWidget* w, QPoint at)
    {
        // No button changes state during a move, so the event's button is NoButton while the left
        // one is listed as held.
        QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &e);
    }
};

// The settings portal's Read, answering the animation setting.
class MotionPortalAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The adaptor attaches itself to the parent, which is the object registered on the bus and
    // also owns the adaptor.
    MotionPortalAdaptor(QObject* parent, bool enabled) : QDBusAbstractAdaptor(parent), enabled_(enabled) {}
public slots:
    QDBusVariant Read(const QString& ns, const QString& key)
    {
        // The boolean is wrapped twice, a variant inside a variant, so a reader has to unwrap two
        // layers to reach it.
        if (ns == "org.gnome.desktop.interface" && key == "enable-animations") return QDBusVariant(QVariant::fromValue(QDBusVariant(enabled_)));
        // Other keys get a valid reply holding an empty string, not a D-Bus error.
        return QDBusVariant(QString());
    }

private:
    bool enabled_;
};

} // namespace

// Progress runs from 0 to 1 and the second argument is the spread. The outset shrinks from the
// full spread to a third of it by 0.18, so 12 becomes 4 and 6 becomes 2, and opacity stays at 1
// until 0.55.
TEST(LocateRingLookTest, RisesOverTheFirst18PercentAndFadesFrom55)
{
    EXPECT_EQ(locateRingLookAt(0, 12).opacity, 0);
    EXPECT_DOUBLE_EQ(locateRingLookAt(0, 12).outset, 12);
    EXPECT_LT(locateRingLookAt(0.09, 12).opacity, 1);
    EXPECT_DOUBLE_EQ(locateRingLookAt(0.18, 12).opacity, 1);
    EXPECT_DOUBLE_EQ(locateRingLookAt(0.18, 12).outset, 4);
    EXPECT_DOUBLE_EQ(locateRingLookAt(0.55, 6).opacity, 1);
    EXPECT_DOUBLE_EQ(locateRingLookAt(0.55, 6).outset, 2);
    EXPECT_LT(locateRingLookAt(0.8, 12).opacity, 1);
    EXPECT_EQ(locateRingLookAt(1, 12).opacity, 0);
}

TEST_F(MotionTest, RingPlays950msAndASecondFlashRestartsIt)
{
    LocateRingController controller;
    auto* target = add(new LocateRingTarget(12, &controller, box()));
    EXPECT_FALSE(target->ringing());
    controller.flash();
    // 400 of 950 ms is about 0.42, between 0.18 and 0.55, so the ring is fully opaque and settled
    // when the pixel is sampled.
    clock_.advance(400);
    EXPECT_NEAR(target->progress(), 400.0 / 950, 0.02);
    // Risen: the ring lies a third of the spread outside the child, in the accent colour.
    const QImage shot = target->grab().toImage();
    const int ringY = target->child()->geometry().top() - 4;
    const QColor edge = shot.pixelColor(shot.width() / 2, ringY);
    EXPECT_GT(edge.red(), 200) << edge.name().toStdString();
    EXPECT_LT(edge.blue(), 150) << edge.name().toStdString();
    controller.flash();
    EXPECT_EQ(target->progress(), 0);
    // This is 1300 ms after the first flash, so the ring is still playing only because the second
    // flash restarted it.
    clock_.advance(900);
    EXPECT_TRUE(target->ringing());
    clock_.advance(50);
    EXPECT_FALSE(target->ringing());
    // Another controller: the old one no longer reaches the target.
    LocateRingController other;
    target->setController(&other);
    // The target has already moved to the other controller, so this flash must not start it.
    controller.flash();
    EXPECT_FALSE(target->ringing());
    other.flash();
    EXPECT_TRUE(target->ringing());
}

TEST_F(MotionTest, FlareTicksPlayEveryTargetOnceWhenRaisedAboveZero)
{
    // The counter is already 3 before any target exists, which checks that a target reads it on
    // being shown and not just when it changes.
    auto* flare = add(new LocateFlare(3));
    auto* column = new QVBoxLayout(flare);
    auto* a = new LocateRingTarget(12, nullptr, box());
    auto* b = new LocateRingTarget(6, nullptr, box());
    column->addWidget(a);
    column->addWidget(b);
    QApplication::processEvents();
    EXPECT_TRUE(a->ringing()) << "shown under a raised flare";
    clock_.advance(LocateRingTarget::kRingMs);
    // Dropping to zero plays nothing, and it makes the following 4 a fresh raise.
    flare->setTick(0);
    EXPECT_FALSE(a->ringing());
    EXPECT_FALSE(b->ringing());
    flare->setTick(4);
    EXPECT_TRUE(a->ringing());
    EXPECT_TRUE(b->ringing());
    clock_.advance(LocateRingTarget::kRingMs);
    flare->setTick(4);
    // Even a direct re-read is ignored, because the target has already played tick 4.
    a->readFlare();
    EXPECT_FALSE(a->ringing()) << "the same tick again plays nothing";
    EXPECT_EQ(LocateFlare::tickOf(a), 4);
    // The lookup does not count the widget it is given, so the flare asked about itself finds none
    // around it and yields 0.
    EXPECT_EQ(LocateFlare::tickOf(flare), 0);
}

TEST_F(MotionTest, HoldSqueezesTo098AndMovingPastTheSlopCancels)
{
    auto* hold = add(new LongPressHold(box()));
    QWidget* child = hold->findChild<QLabel*>();
    press(child);
    // The advances up to completion add up to 500 ms, so 200 ms is exactly the 40 % mark where the
    // squeeze has yet to start.
    clock_.advance(200);
    EXPECT_EQ(hold->scale(), 1.0) << "nothing in the first 40 %";
    clock_.advance(299);
    EXPECT_NEAR(hold->scale(), 0.98, 0.001);
    // The hold completes on this millisecond; the release time is advanced separately so that it
    // runs from completion.
    clock_.advance(1);
    clock_.advance(LongPressHold::kReleaseMs);
    EXPECT_EQ(hold->holdValue(), 0) << "a completed hold springs back by itself";
    QTest::mouseRelease(child, Qt::LeftButton, {}, {10, 10});

    press(child, {10, 10});
    // Past the 40 % mark, so a squeeze is under way for the move to cancel.
    clock_.advance(300);
    moveTo(child, {29, 10}); // 19 from the press
    clock_.advance(LongPressHold::kReleaseMs);
    EXPECT_EQ(hold->holdValue(), 0);
    // The button is still down for another full hold time, which shows that a cancelled press does
    // not start again.
    clock_.advance(LongPressHold::kHoldMs);
    EXPECT_EQ(hold->scale(), 1.0);
    QTest::mouseRelease(child, Qt::LeftButton, {}, {29, 10});

    setReducedMotion(true);
    press(child);
    clock_.advance(LongPressHold::kHoldMs - 10);
    EXPECT_EQ(hold->holdValue(), 0) << "reduced motion shows nothing";
    QTest::mouseRelease(child, Qt::LeftButton, {}, {10, 10});
}

TEST_F(MotionTest, PulseRunsWhileActiveAndShowsFullOpacityWhenOff)
{
    auto* pulse = add(new ActivityPulse(true, box(), 0.4));
    EXPECT_DOUBLE_EQ(pulse->opacity(), 0.4);
    clock_.advance(ActivityPulse::kPulseMs);
    EXPECT_DOUBLE_EQ(pulse->opacity(), 1.0);
    // Half of the way back from 1.0 to 0.4 is 0.7.
    clock_.advance(ActivityPulse::kPulseMs / 2);
    EXPECT_NEAR(pulse->opacity(), 0.7, 0.01) << "and back again";
    // Switching off in mid-pulse jumps straight to full opacity, with no fade.
    pulse->setActive(false);
    EXPECT_DOUBLE_EQ(pulse->opacity(), 1.0);
    clock_.advance(ActivityPulse::kPulseMs);
    EXPECT_DOUBLE_EQ(pulse->opacity(), 1.0);
}

TEST(ReducedMotionTest, OffWhenNothingAnswersAndTheInverseOfThePortalsSetting)
{
    // A bus that is not connected answers nothing.
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "motionNone");
    EXPECT_FALSE(testsupport::runTask(readDesktopAnimationsEnabled(none)).has_value());
    // Starting from true proves that the load writes false when no answer comes, instead of
    // leaving the old value.
    setReducedMotion(true);
    testsupport::runTask(loadReducedMotion(none));
    EXPECT_FALSE(reducedMotion());

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    // Registration fails when another process owns the name, as on a desktop with a running
    // portal.
    if (!bus.registerService("org.freedesktop.portal.Desktop")) GTEST_SKIP() << "a portal already runs";
    QObject portal;
    new MotionPortalAdaptor(&portal, false);
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &portal));
    EXPECT_EQ(testsupport::runTask(readDesktopAnimationsEnabled(bus)), std::optional<bool>(false));
    // Animations are reported as disabled, so reduced motion becomes true.
    testsupport::runTask(loadReducedMotion(bus));
    EXPECT_TRUE(reducedMotion());
    bus.unregisterObject("/org/freedesktop/portal/desktop");
    bus.unregisterService("org.freedesktop.portal.Desktop");
    // This test has no fixture to reset the flag for it.
    setReducedMotion(false);
}

#include "motion_feedback_test.moc"
