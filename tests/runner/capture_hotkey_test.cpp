// The capture hotkey: the "configure" rule over a recording backend, and real grabs on an X
// server pressed through the XTest extension.
#include "runner/hotkey/capture_hotkey.h"
#include "runner/hotkey/virtual_keys.h"
#include "runner/hotkey/x11_hotkey_backend.h"
#include "tests/support/x_server_fixture.h"
#include "tests/support/run_task.h"

#include <QStringList>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

// Logs each call in place of a real grab. The log and the answer are pointers into the fixture, so
// a test can still read the one and switch the other after CaptureHotkey has taken ownership of
// the backend.
class RecordingBackend final : public HotkeyBackend {
public:
    explicit RecordingBackend(QStringList* log, bool* accept) : log_(log), accept_(accept) {}
    bool grab(quint32 modifiers, quint32 key) override
    {
        // Logged before the answer, so a refused grab shows up in the log too.
        log_->append(QString("grab %1 %2").arg(modifiers).arg(key));
        return *accept_;
    }
    void release() override { log_->append("release"); }
    void press() { notifyPressed(); }

private:
    QStringList* log_;
    bool* accept_;
};

class CaptureHotkeyTest : public ::testing::Test {
protected:
    CaptureHotkeyTest()
    {
        auto b = std::make_unique<RecordingBackend>(&log_, &accept_);
        // Kept before the move because press() is not reachable through CaptureHotkey. It dangles
        // once hotkey_ is reset.
        backend_ = b.get();
        hotkey_ = std::make_unique<CaptureHotkey>(std::move(b));
    }
    // Empties the log as it returns it, so each step sees only its own calls.
    QStringList take() { return std::exchange(log_, {}); }

    // Declared before hotkey_ and so destroyed after it: the release logged when the hotkey goes
    // still finds a live list.
    QStringList log_;
    bool accept_ = true;
    RecordingBackend* backend_;
    std::unique_ptr<CaptureHotkey> hotkey_;
};

TEST_F(CaptureHotkeyTest, ConfigureReplacesTheGrabOnlyWhenItCarriesAKey)
{
    // The steps share one hotkey and depend on their order. The 64-bit key 0x100000041 keeps its
    // low 32 bits, 0x41 or 65, and modifiers 0x4002 keep only 2, hence "grab 2 65". The refused
    // step has already released the old grab, so the step after it has nothing to release and logs
    // no call.
    struct Step {
        const char* name;
        QVariant args;
        bool accept;
        bool answer;
        QStringList calls;
        bool registered;
    } steps[] = {
        {"alt+shift+s", QVariantMap{{"hotkeyKey", 83}, {"hotkeyModifiers", 5}}, true, true, {"grab 5 83"}, true},
        {"no key keeps it", QVariantMap{{"labelPen", "Pen"}}, true, true, {}, true},
        {"no map keeps it", QVariantList{1}, true, true, {}, true},
        {"64-bit key, extra modifier bits", QVariantMap{{"hotkeyKey", qlonglong(0x100000041LL)}, {"hotkeyModifiers", 0x4002}},
         true, true, {"release", "grab 2 65"}, true},
        {"held by another program", QVariantMap{{"hotkeyKey", 65}, {"hotkeyModifiers", 2}}, false, false,
         {"release", "grab 2 65"}, false},
        {"nothing to release after a refusal", QVariantMap{{"hotkeyKey", 0}}, true, true, {}, false},
        {"mistyped key reads as 0", QVariantMap{{"hotkeyKey", "83"}}, true, true, {}, false},
    };
    for (const Step& s : steps) {
        accept_ = s.accept;
        EXPECT_EQ(hotkey_->configure(s.args), s.answer) << s.name;
        EXPECT_EQ(take(), s.calls) << s.name;
        EXPECT_EQ(hotkey_->registered(), s.registered) << s.name;
    }
    // The table ends with nothing registered, so a key is grabbed again to give key 0 something to
    // release.
    hotkey_->configure(QVariantMap{{"hotkeyKey", 83}});
    take();
    EXPECT_TRUE(hotkey_->configure(QVariantMap{{"hotkeyKey", 0}}));
    EXPECT_EQ(take(), QStringList{"release"}) << "key 0 leaves no hotkey";
}

TEST_F(CaptureHotkeyTest, APressStartsACaptureAndTheGrabGoesWithTheHotkey)
{
    int captures = 0;
    // A press before a starter is set must do nothing; the count of 1 below comes from the second
    // press alone.
    backend_->press();
    hotkey_->setCaptureStarter([&] { ++captures; });
    backend_->press();
    EXPECT_EQ(captures, 1);
    hotkey_->configure(QVariantMap{{"hotkeyKey", 83}});
    take();
    hotkey_.reset();
    EXPECT_EQ(log_, QStringList{"release"});
}

TEST(VirtualKeys, MapToTheKeysymsOfTheSameKey)
{
    // Letters map to the lower-case keysym, as 'S' to 's'. 0x70 and 0x87 lie 0x17 apart, as do
    // 0xffbe and 0xffd5, so both ends of that run shift alike. A keysym of 0 means the code has no
    // key.
    struct Case {
        quint32 vk, keysym;
    } cases[] = {
        {'S', 's'}, {'0', '0'}, {0x70, 0xffbe}, {0x87, 0xffd5}, {0x20, ' '}, {0x2c, 0xff61}, {0xc0, '`'}, {0xba, ';'},
        {0x60, 0xffb0}, {0x07, 0}, {0xff, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(keysymForVirtualKey(c.vk), c.keysym) << c.vk;
}

class X11HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Missing tools skip the test, while a server that fails to start is a failure. Either way
        // the test body does not run.
        if (const QString absent = XServer::missing({"Xvfb", "xdotool"}); !absent.isEmpty())
            GTEST_SKIP() << "needs " << absent.toStdString();
        ASSERT_TRUE(x_.start()) << "Xvfb did not start";
    }
    QByteArray display() const { return x_.display().toLatin1(); }
    // Each test gets a fresh fixture and so its own server; no grab or lock state carries over.
    XServer x_;
};

TEST_F(X11HotkeyTest, AGrabbedCombinationFiresOncePerPressWhateverTheLockKeys)
{
    X11HotkeyBackend backend(display());
    ASSERT_TRUE(backend.connected());
    int presses = 0;
    backend.setPressedHandler([&] { ++presses; });
    ASSERT_TRUE(backend.grab(HotkeyBackend::kAlt | HotkeyBackend::kShift, 'S'));

    x_.xdotool({"key", "alt+shift+s"});
    ASSERT_TRUE(spinUntil([&] { return presses == 1; }, 10'000));
    // Neither press holds both modifiers, so neither may fire. A stray one would push the final
    // count past 2.
    x_.xdotool({"key", "shift+s", "alt+s"});
    // X matches a grab against the exact modifier state, lock bits included, so a single plain
    // grab would miss this press. The second Caps_Lock turns the lock off again for the presses
    // that follow.
    x_.xdotool({"key", "Caps_Lock", "alt+shift+s", "Caps_Lock"});
    ASSERT_TRUE(spinUntil([&] { return presses == 2; }, 10'000)) << "Caps Lock does not stop the hotkey";

    // A second grab marks the end of the presses sent after the release.
    backend.release();
    X11HotkeyBackend marker(display());
    bool marked = false;
    marker.setPressedHandler([&] { marked = true; });
    ASSERT_TRUE(marker.grab(HotkeyBackend::kAlt | HotkeyBackend::kShift, 'D'));
    x_.xdotool({"key", "alt+shift+s", "alt+shift+d"});
    ASSERT_TRUE(spinUntil([&] { return marked; }, 10'000));
    // The two backends are separate X clients, so the marker's event may be handled first. This
    // round gives a stray press on the released backend its chance to be counted.
    testsupport::processEvents();
    EXPECT_EQ(presses, 2) << "released";
}

TEST_F(X11HotkeyTest, ACombinationAnotherClientHoldsIsRefusedUntilItLetsGo)
{
    X11HotkeyBackend first(display());
    X11HotkeyBackend second(display());
    ASSERT_TRUE(first.grab(HotkeyBackend::kCtrl | HotkeyBackend::kAlt, 'A'));
    // The X server lets one client at a time hold a key combination, so the second client's grab
    // fails until the first releases.
    EXPECT_FALSE(second.grab(HotkeyBackend::kCtrl | HotkeyBackend::kAlt, 'A'));
    EXPECT_TRUE(second.grab(HotkeyBackend::kCtrl | HotkeyBackend::kAlt, 'B')) << "other keys stay free";
    second.release();
    first.release();
    EXPECT_TRUE(second.grab(HotkeyBackend::kCtrl | HotkeyBackend::kAlt, 'A'));
    // 0xff is one of the codes that map to keysym 0.
    EXPECT_FALSE(second.grab(0, 0xff)) << "no such key";
}

TEST(X11Hotkey, NoDisplayRefusesEveryGrab)
{
    // Construction survives an unreachable display; the failure shows in connected() and in the
    // refused grab.
    X11HotkeyBackend backend(":999999");
    EXPECT_FALSE(backend.connected());
    EXPECT_FALSE(backend.grab(HotkeyBackend::kAlt, 'S'));
}

} // namespace
