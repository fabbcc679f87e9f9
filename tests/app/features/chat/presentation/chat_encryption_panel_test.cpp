// The lock of a direct conversation and its panel: the status table, the glyph checked by its
// rendered pixels, the enable flow with its notices against a controlled switch, and the demo
// peer of the local service, whose published keys make him ready.
#include "app/core/widgets/shared/encrypted_sample_bubble.h"
#include "platform/time/virtual_clock.h"
#include "app/core/crypto/primitives/ed25519.h"
#include "app/core/crypto/registry/prekey_bundle.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/chat/presentation/conversation_tools/chat_encryption_panel.h"
#include "app/features/chat/logic/chat_list/chat_encryption_providers.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/http/http_client.h"
#include "platform/widgets/modal_route.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"
#include "tests/support/fake_service/local_service.h"

#include <QImage>
#include <QPainter>
#include <QTest>

namespace messagestest {
namespace {

using testsupport::spinUntil;

QImage encryptionGlyphImage(EncryptionGlyphVariant variant, int size = 200)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintEncryptionGlyph(p, variant, size, Qt::black);
    return image;
}

bool encryptionInked(const QImage& image, double x, double y)
{
    return qAlpha(image.pixel(int(x * image.width()), int(y * image.height()))) > 128;
}

TEST(EncryptionGlyph, RenderedShapesOfTheFourVariants)
{
    const QImage locked = encryptionGlyphImage(EncryptionGlyphVariant::locked);
    const QImage open = encryptionGlyphImage(EncryptionGlyphVariant::open);
    const QImage plus = encryptionGlyphImage(EncryptionGlyphVariant::addable);
    const QImage slashed = encryptionGlyphImage(EncryptionGlyphVariant::slashed);
    // Body edges and the shackle's top.
    EXPECT_TRUE(encryptionInked(locked, 0.2, 0.67));
    EXPECT_TRUE(encryptionInked(locked, 0.5, 0.9));
    EXPECT_TRUE(encryptionInked(locked, 0.5, 0.105));
    // Stroke 0.075 s: inked 0.03 s from the body's left edge, clear 0.06 s away.
    EXPECT_TRUE(encryptionInked(locked, 0.2 + 0.03, 0.67));
    EXPECT_FALSE(encryptionInked(locked, 0.2 + 0.06, 0.67));
    // The closed right leg meets the body; the open one stops at 0.3 s.
    EXPECT_TRUE(encryptionInked(locked, 0.665, 0.38));
    EXPECT_FALSE(encryptionInked(open, 0.665, 0.38));
    EXPECT_TRUE(encryptionInked(open, 0.665, 0.26));
    // The plus at the upper right, only on the addable variant.
    EXPECT_TRUE(encryptionInked(plus, 0.86, 0.14));
    EXPECT_TRUE(encryptionInked(plus, 0.78, 0.14));
    EXPECT_FALSE(encryptionInked(locked, 0.86, 0.14));
    // The slash: inked on its line, and a gap beside it (2.6 strokes wide) cut through the body's edge.
    EXPECT_TRUE(encryptionInked(slashed, 0.5, 0.5));
    EXPECT_TRUE(encryptionInked(slashed, 0.2, 0.6));      // body edge far from the slash
    EXPECT_FALSE(encryptionInked(slashed, 0.2, 0.2 + 0.08)); // no body edge there anyway
    EXPECT_TRUE(encryptionInked(locked, 0.44 + 0.02, 0.44)); // the body's top edge near the slash...
    EXPECT_FALSE(encryptionInked(slashed, 0.44 + 0.06, 0.44)); // ...cleared beside the slash
}

TEST(ChatEncryptionVisuals, StatusTable)
{
    struct Case {
        ChatEncryptionStatus status;
        EncryptionGlyphVariant variant;
        const char* tooltip;
        const char* headline;
        QRgb light;
    };
    const Case cases[] = {
        {ChatEncryptionStatus::encrypted, EncryptionGlyphVariant::locked, "E2E encrypted", "E2E encrypted", 0xFF6A4DBA},
        {ChatEncryptionStatus::selfOnPeerOff, EncryptionGlyphVariant::open, "They haven't enabled encryption", "They haven't enabled encryption", 0xFFC9963B},
        {ChatEncryptionStatus::peerOnSelfOff, EncryptionGlyphVariant::addable, "They support encryption — tap to enable", "They're ready", 0xFF6B7B8E},
        {ChatEncryptionStatus::unavailable, EncryptionGlyphVariant::slashed, "Encryption unavailable", "Encryption unavailable", 0xFF7A7770},
        {ChatEncryptionStatus::hidden, EncryptionGlyphVariant::locked, "", "", 0xFF7A7770},
    };
    for (const Case& c : cases) {
        const ChatEncryptionVisual v = chatEncryptionVisual(c.status);
        EXPECT_EQ(v.variant, c.variant);
        EXPECT_EQ(v.tooltip, QString::fromUtf8(c.tooltip));
        EXPECT_EQ(v.headline, QString::fromUtf8(c.headline));
        EXPECT_EQ(chatEncryptionColor(c.status, false).rgba(), c.light);
    }
    EXPECT_TRUE(chatEncryptionBody(ChatEncryptionStatus::unavailable, true).contains("Agent conversations"));
    EXPECT_FALSE(chatEncryptionBody(ChatEncryptionStatus::unavailable, false).contains("Agent"));
    EXPECT_TRUE(chatEncryptionBody(ChatEncryptionStatus::hidden, false).isEmpty());
}

TEST(EncryptionGlyph, AChangeCrossFadesTheOldGlyphIntoTheNewOverItsDuration)
{
    VirtualClock clock;
    ScopedClock useClock(clock);
    EncryptionGlyph glyph(EncryptionGlyphVariant::locked, 200, Qt::black);
    glyph.setCrossFadeMs(150);
    // Inked by the closed shackle's right leg only (the open one stops higher).
    // How dark the point is: the glyph is black on the widget's light background.
    const auto legInk = [&] { return 255 - qGray(glyph.grab().toImage().pixel(int(0.665 * 200), int(0.38 * 200))); };
    ASSERT_GT(legInk(), 128);
    glyph.set(EncryptionGlyphVariant::open, Qt::black);
    EXPECT_EQ(glyph.fadeProgress(), 0.0);
    EXPECT_GT(legInk(), 128) << "the old glyph still shows as the change starts";
    clock.advance(75);
    EXPECT_GT(legInk(), 20) << "half way, both";
    EXPECT_LT(legInk(), 235);
    clock.advance(75);
    EXPECT_EQ(glyph.fadeProgress(), 1.0);
    EXPECT_LT(legInk(), 20) << "only the new glyph at the end";
}

const StateProvider<ChatEncryptionStatus> lockTestStatus{"test.lockStatus", ChatEncryptionStatus::encrypted};

// A lock that goes (the status turned hidden) fades out over 150 ms before its room closes; a
// status that comes back meanwhile keeps it.
TEST(ChatEncryptionIconFade, AGoingLockFadesOutBeforeItsRoomCloses)
{
    VirtualClock clock;
    ScopedClock useClock(clock);
    ProviderContainer scope(std::vector<ProviderOverride>{
        chatEncryptionStatusProvider.overrideWith([](Ref& ref, const ChatEncryptionKey&) -> Task<ChatEncryptionStatus> {
            co_return ref.watch(lockTestStatus);
        })});
    ChatEncryptionIcon lock(scope, "c1", "u2", false, false);
    ASSERT_TRUE(spinUntil([&] { return lock.form() == ChatEncryptionIcon::Form::button; }));
    clock.advance(150);
    // How much of the glyph shows: its pixels' distance from the background, summed.
    const auto ink = [&] {
        const QImage shot = lock.glyph()->grab().toImage();
        const int background = qGray(shot.pixel(0, 0));
        int sum = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) sum += std::abs(qGray(shot.pixel(x, y)) - background);
        return sum;
    };
    const int shown = ink();
    ASSERT_GT(shown, 1000);
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "comes back" : "goes");
        scope.read(lockTestStatus.notifier)->setState(ChatEncryptionStatus::hidden);
        ASSERT_TRUE(spinUntil([&] { return lock.form() == ChatEncryptionIcon::Form::nothing; }));
        EXPECT_EQ(lock.size(), QSize(40, 40)) << "still there while it fades";
        clock.advance(75);
        EXPECT_LT(ink(), shown);
        EXPECT_GT(ink(), 0);
        if (comesBack) {
            scope.read(lockTestStatus.notifier)->setState(ChatEncryptionStatus::encrypted);
            ASSERT_TRUE(spinUntil([&] { return lock.form() == ChatEncryptionIcon::Form::button; }));
            clock.advance(150);
            EXPECT_EQ(lock.size(), QSize(40, 40));
            EXPECT_EQ(ink(), shown);
            continue;
        }
        clock.advance(75);
        EXPECT_EQ(lock.size(), QSize(0, 0));
        EXPECT_FALSE(lock.button()->isVisibleTo(&lock));
    }
}

class ChatEncryptionPanelTest : public MessageNotifierFixture {
protected:
    void SetUp() override { start(); }
    QWidget window;
};

TEST_F(ChatEncryptionPanelTest, NoLockForGroupsOrWithoutAPeer)
{
    ChatEncryptionIcon group(*scope, "g1", "", true, false);
    ChatEncryptionIcon nobody(*scope, kChat, "", false, false);
    EXPECT_EQ(group.form(), ChatEncryptionIcon::Form::nothing);
    EXPECT_EQ(nobody.form(), ChatEncryptionIcon::Form::nothing);
    EXPECT_EQ(group.size(), QSize(0, 0));
}

TEST_F(ChatEncryptionPanelTest, EnableFlowNoticesAndASecondPressWhileEnabling)
{
    window.resize(700, 600);
    window.show();
    auto* panel = new ChatEncryptionPanel(*scope, ChatEncryptionStatus::peerOnSelfOff, {kChat, "direct", kPeer, false}, false);
    int calls = 0;
    Completer<E2eeToggleResult> answer;
    panel->setToggle([&](ProviderContainer&, bool on) -> Task<E2eeToggleResult> {
        EXPECT_TRUE(on);
        ++calls;
        auto wait = answer.future();
        co_return co_await std::move(wait);
    });
    fireAndForget("test.sheet", [](QWidget* w, QWidget* p) -> Task<void> {
        auto shown = DesktopModalSheet::show(w, p, "Encryption status");
        co_await std::move(shown);
    }(&window, panel));
    EXPECT_EQ(panel->headline(), "They're ready");
    ASSERT_NE(panel->enableButton(), nullptr);
    EXPECT_NE(panel->findChild<EncryptedSampleBubble*>("chat-encryption-legend-sample"), nullptr) << "the kit's sample bubble";
    saveScreen(window, "conversation-tools-encryption-panel");

    // Refused: a notice, the panel stays and can be pressed again.
    fireAndForget("test.enable", panel->enable());
    fireAndForget("test.enable", panel->enable());
    EXPECT_TRUE(panel->enabling());
    EXPECT_EQ(calls, 1);
    answer.complete({.status = E2eeToggleStatus::enableFailed, .errorText = "no keys"});
    ASSERT_TRUE(spinUntil([&] { return !panel->enabling(); }));
    EXPECT_NE(ModalRoute::topOf(&window), nullptr);

    answer = Completer<E2eeToggleResult>();
    fireAndForget("test.enable", panel->enable());
    answer.complete({.status = E2eeToggleStatus::enableTimeout});
    ASSERT_TRUE(spinUntil([&] { return !panel->enabling(); }));
    EXPECT_NE(ModalRoute::topOf(&window), nullptr);

    answer = Completer<E2eeToggleResult>();
    QPointer<ChatEncryptionPanel> alive(panel);
    fireAndForget("test.enable", panel->enable());
    answer.complete({.status = E2eeToggleStatus::enabled, .published = 25});
    ASSERT_TRUE(spinUntil([&] { return ModalRoute::topOf(&window) == nullptr; }));
    EXPECT_EQ(calls, 3);
}

// Ada's switch off, Ben's keys published by the local service: his chat's lock says he is ready
// and its panel offers to turn encryption on.
class DemoPeerEncryptionTest : public MessageNotifierFixture {
protected:
    testsupport::LocalChatService service{fake, testsupport::LocalServiceOptions{.demo = true}};
};

TEST_F(DemoPeerEncryptionTest, BensChatReadsTheyreReady)
{
    HttpClient http{{.baseUrl = fake.baseUrl()}};
    const auto post = [&](const QString& path, const Json& body) {
        return testsupport::runTask(http.send(HttpRequestOptions::withJson("POST", path, body))).json().value_or(Json())["data"];
    };
    post("/auth/sms/send", {{"phone", testsupport::kDemoPhoneA.toStdString()}});
    const Json session = post("/auth/sms/verify", {{"phone", testsupport::kDemoPhoneA.toStdString()},
                                                   {"code", service.lastCode(testsupport::kDemoPhoneA)->toStdString()}});
    testsupport::runTask(secure->write("access_token", QString::fromStdString(session["access_token"].get<std::string>())));
    QString ben;
    for (const auto& d : service.keys().devices()) {
        if (d.deviceId != "ben-demo-device") continue;
        ben = d.userId;
        // A session can start with it: the signed prekey verifies under the signing key.
        const PrekeyBundle bundle = PrekeyBundle::parse(testsupport::FakeKeyDirectory::bundleJson(d, nullptr));
        ASSERT_TRUE(bundle.signingKey.has_value());
        EXPECT_TRUE(ed25519::verify(bundle.signedPrekeyPublicKey, bundle.signedPrekeySignature, *bundle.signingKey));
    }
    ASSERT_FALSE(ben.isEmpty()) << "the demo publishes Ben's keys";
    start();
    ChatEncryptionIcon lock(*scope, "c-ben", ben, false, false);
    ASSERT_TRUE(spinUntil([&] { return lock.status().has_value(); }));
    EXPECT_EQ(*lock.status(), ChatEncryptionStatus::peerOnSelfOff);
    EXPECT_EQ(lock.form(), ChatEncryptionIcon::Form::button);
    ChatEncryptionPanel panel(*scope, *lock.status(), {"c-ben", "direct", ben, false}, false);
    EXPECT_EQ(panel.headline(), "They're ready");
    EXPECT_NE(panel.enableButton(), nullptr);

    // Once Ben has a client of his own, what it published is what counts: the stand-in goes.
    const auto bundles = [&] {
        HttpRequestOptions get = HttpRequestOptions::get("/users/" + ben + "/keys/bundle");
        get.headers.set("Authorization", "Bearer " + QByteArray::fromStdString(session["access_token"].get<std::string>()));
        return testsupport::runTask(http.send(std::move(get))).json().value_or(Json())["data"]["devices"].size();
    };
    EXPECT_EQ(bundles(), 1u);
    post("/auth/sms/send", {{"phone", testsupport::kDemoPhoneB.toStdString()}});
    const Json bens = post("/auth/sms/verify", {{"phone", testsupport::kDemoPhoneB.toStdString()},
                                                {"code", service.lastCode(testsupport::kDemoPhoneB)->toStdString()}});
    HttpRequestOptions registration = HttpRequestOptions::withJson("POST", "/devices", {{"device_id", "ben-laptop"}, {"platform", "linux"}});
    registration.headers.set("Authorization", "Bearer " + QByteArray::fromStdString(bens["access_token"].get<std::string>()));
    ASSERT_EQ(testsupport::runTask(http.send(std::move(registration))).status, 200);
    EXPECT_EQ(bundles(), 0u);
}

} // namespace
} // namespace messagestest
