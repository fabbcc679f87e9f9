// The phone, e-mail and code steps against the fake service in an offscreen window: what is
// sent, what is shown under the field or as a snack, the resend clock, and the page stack.
#include "app/core/widgets/shared/app_button.h"
#include "app/features/auth/presentation/auth_field_controls.h"
#include "app/features/auth/presentation/auth_page_stack.h"
#include "app/features/auth/presentation/auth_pages.h"
#include "app/features/auth/presentation/credential_picker_step.h"
#include "app/features/auth/presentation/email_auth_page.h"
#include "app/features/auth/presentation/login_window_shell.h"
#include "app/features/auth/presentation/phone_auth_page.h"
#include "app/features/auth/presentation/verify_code_page.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/router/router_view.h"
#include "app/core/theme/app_theme.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/completer.h"
#include "platform/router/route_table.h"
#include "tests/app/features/auth/presentation/auth_pages_fixture.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using testsupport::AuthPagesFixture;
using testsupport::FakeResponse;
using testsupport::processEvents;
using testsupport::spinUntil;

namespace {

// Exercises the sign-in steps as a user would, by typing, clicking and pasting in an offscreen
// window, and compares what reaches the fake service with what the pages show. The picker step
// keeps its own page stack, where a successful send puts the code page on top; pages opened
// without that stack fall back to router paths. Sends and verifications finish asynchronously, so
// tests spin until a visible result appears before they check it. The resend countdown runs on the
// fixture's clock, and some answers are held back to look at a page in the middle of a request.
class SignInPagesTest : public AuthPagesFixture {};

TEST_F(SignInPagesTest, PickerShowsIdentityAndCloseThePhoneStepBackAndEsc)
{
    auto* picker = show(new CredentialPickerStep(scope(), router()));
    EXPECT_TRUE(picker->findChild<QWidget*>("appIdentityBlock"));
    EXPECT_TRUE(picker->findChild<QWidget*>("login.close"));
    EXPECT_TRUE(picker->findChild<QWidget*>("login.scan_corner"));
    // With the first page alone on the stack there is nothing to go back to, so the count has to
    // stay at 1.
    QTest::keyClick(picker->phoneRow(), Qt::Key_Escape);
    EXPECT_EQ(picker->stack()->count(), 1) << "Esc on the picker does nothing";

    QTest::keyClick(picker->phoneRow(), Qt::Key_Return);
    auto* phone = qobject_cast<PhoneAuthPage*>(picker->stack()->top());
    ASSERT_TRUE(phone);
    // Lets the pushed page settle before its focus is checked.
    processEvents();
    EXPECT_FALSE(phone->findChild<QWidget*>("appIdentityBlock"));
    EXPECT_TRUE(phone->findChild<QWidget*>("login.back"));
    EXPECT_TRUE(phone->numberField()->hasFocus());
    QTest::keyClick(phone->numberField(), Qt::Key_Escape);
    processEvents();
    EXPECT_EQ(picker->stack()->count(), 1) << "Esc went back inside the picker's stack";
}

// The close dot closes the login window the way the window's own close does (the runner then
// hides it to the tray or quits).
TEST_F(SignInPagesTest, TheCloseDotClosesTheLoginWindow)
{
    auto* picker = show(new CredentialPickerStep(scope(), router()));
    int closes = 0;
    // Counts close events and returns false, so the window still receives them and really hides.
    struct CloseCounter : QObject {
        int* count;
        explicit CloseCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Close) ++*count;
            return false;
        }
    } counter(&closes);
    window->installEventFilter(&counter);
    auto* dot = picker->findChild<QWidget*>("login.close");
    ASSERT_TRUE(dot);
    QTest::mouseClick(dot, Qt::LeftButton, {}, dot->rect().center());
    processEvents();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(window->isVisible());
    // The window outlives this local counter, so the filter is taken off before the counter goes.
    window->removeEventFilter(&counter);
}

TEST_F(SignInPagesTest, ConsentLineCapsTheTextScaleAndLinksNameTheScript)
{
    EXPECT_EQ(LoginWindowShell::consentScale(2.0), 1.3);
    EXPECT_EQ(LoginWindowShell::consentScale(1.0), 1.0);
    // The scale is shared by the whole process. It is raised while the picker is built and put
    // back at once, so the fonts checked below are those chosen during construction and later
    // tests are not affected.
    AppTextScale::setCurrent(2.0);
    auto* picker = show(new CredentialPickerStep(scope(), router()));
    AppTextScale::setCurrent(1.0);
    auto* consent = picker->findChild<QLabel*>("legalConsentLine");
    ASSERT_TRUE(consent);
    // With a system scale of 2.0 the consent line stops at 1.3, while the tagline takes the full
    // 2.0.
    EXPECT_EQ(consent->font().pixelSize(), AppTextStyles::bodySmall().font(1.3).pixelSize());
    EXPECT_EQ(picker->findChild<QLabel*>("welcomeTagline")->font().pixelSize(), AppTextStyles::bodyMedium().font(2.0).pixelSize())
        << "the page content follows the system scale";
    EXPECT_TRUE(LoginWindowShell::legalUrl(LegalDoc::terms, AppLocale::fromTag(u"zh-Hant-TW")).contains("/zh-tw/"));
    EXPECT_FALSE(LoginWindowShell::legalUrl(LegalDoc::privacy, AppLocale::fromTag(u"zh-CN")).contains("/zh-tw/"));
}

TEST_F(SignInPagesTest, PhoneNumbersCheckedThenSentWithThePrefix)
{
    fake.rest("POST", "/auth/sms/send").reply(FakeResponse::ok());
    auto* picker = show(new CredentialPickerStep(scope(), router()));
    picker->pickPhone();
    auto* phone = qobject_cast<PhoneAuthPage*>(picker->stack()->top());
    processEvents();
    // As long as the "1234" accepted below, so the number of typed digits is not what makes it
    // invalid. The check is local, and no request goes out.
    typeInto(phone->numberField(), "0123");
    QTest::keyClick(phone->numberField(), Qt::Key_Return);
    EXPECT_EQ(phone->field()->error(), appL10n().authSmsInvalidPhone());
    EXPECT_EQ(requests("POST", "/auth/sms/send"), 0u);

    phone->numberField()->clear();
    typeInto(phone->numberField(), "1234");
    EXPECT_FALSE(phone->field()->error()) << "typing clears the error";
    QTest::keyClick(phone->numberField(), Qt::Key_Return);
    QTest::keyClick(phone->numberField(), Qt::Key_Return); // a second Enter while the first send runs
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<VerifyCodePage*>(picker->stack()->top()); }));
    EXPECT_EQ(requests("POST", "/auth/sms/send"), 1u) << "one send at a time";
    // The preselected prefix can depend on the machine's locales, so the expected number is built
    // from the page's own one: with "+1" it would be "+11234".
    EXPECT_EQ(fake.lastRequest("POST", "/v1/auth/sms/send").json(), (Json{{"phone", (phone->dial().dial + "1234").toStdString()}}));

    auto* verify = qobject_cast<VerifyCodePage*>(picker->stack()->top());
    QTest::mouseClick(verify->changeButton(), Qt::LeftButton);
    processEvents();
    // Compares pointers: the page underneath is uncovered again, not built anew.
    EXPECT_EQ(picker->stack()->top(), phone) << "change number returns to the phone page";
}

TEST_F(SignInPagesTest, GetCodeIsTheKitsPrimaryButtonTakingNoTapsWhileASendRuns)
{
    // Holds the answer back so that the button can be checked while the send is running.
    auto held = std::make_shared<Completer<void>>();
    fake.rest("POST", "/auth/sms/send").handleAsync([held](testsupport::RecordedRequest) -> Task<FakeResponse> {
        co_await held->future();
        // An error answer keeps this page in use, so the button can be seen coming back.
        co_return FakeResponse::error(10010, "invalid");
    });
    auto* phone = show(new PhoneAuthPage(scope(), router()));
    AppButton* button = phone->sendButton();
    EXPECT_EQ(button->kind(), AppButtonKind::primary);
    EXPECT_EQ(button->buttonSize(), AppButtonSize::medium);
    EXPECT_TRUE(button->stretches()) << "full width";
    EXPECT_EQ(button->text(), appL10n().authSendCode());
    EXPECT_FALSE(button->isEnabled()) << "nothing typed";

    phone->numberField()->setText("5550100");
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return requests("POST", "/auth/sms/send") == 1; }));
    EXPECT_TRUE(button->loading());
    QTest::mouseClick(button, Qt::LeftButton);
    processEvents();
    EXPECT_EQ(requests("POST", "/auth/sms/send"), 1u) << "a tap while sending starts nothing";
    held->complete();
    ASSERT_TRUE(spinUntil([&] { return !button->loading(); }));
    EXPECT_TRUE(button->isEnabled()) << "the number is still there to send";
}

TEST_F(SignInPagesTest, ServiceErrorsUnderTheFieldOrAsASnack)
{
    // True means the message belongs under the field, false that it appears as a snack. The two
    // exclude each other, so the checks below expect exactly one of them.
    const std::vector<std::pair<FakeResponse, bool>> cases{
        {FakeResponse::error(10010, "invalid"), true},
        {FakeResponse::error(10014, "region"), true},
        {FakeResponse::error(10011, "slow", {{"retry_after_seconds", 30}}), false},
        {FakeResponse::status(502), false},
    };
    auto* phone = show(new PhoneAuthPage(scope(), router()));
    phone->numberField()->setText("5550100");
    for (const auto& [answer, inline_] : cases) {
        fake.rest("POST", "/auth/sms/send").reply(answer);
        const size_t before = requests("POST", "/auth/sms/send");
        phone->send();
        // The request count grows before the answer has been handled, so the wait also needs the
        // button to stop loading. The count adds up over the loop, hence the comparison with
        // before.
        ASSERT_TRUE(spinUntil([&] { return requests("POST", "/auth/sms/send") > before && !phone->sendButton()->loading(); }));
        EXPECT_EQ(phone->field()->error().has_value(), inline_);
        if (inline_) {
            EXPECT_EQ(phone->field()->lineColor(), AppPalette::light().danger());
        }
        EXPECT_EQ(snack().isEmpty(), inline_);
        if (!inline_) {
            EXPECT_EQ(snack(), *scope().read(authProvider).error);
        }
        // Otherwise a snack from this round would still be visible and be counted in the next one.
        for (auto* shown : window->findChildren<AppSnackBar*>()) shown->hide();
        EXPECT_EQ(phone->numberField()->text(), "5550100") << "the typed text stays";
    }
}

TEST_F(SignInPagesTest, LastPhoneSignInReopensWithItsPrefix)
{
    // Written before the page is built, since the prefix and number are expected straight after
    // construction.
    prefs->setString("last_login_credential_kind", "phone");
    // Split at the known prefix: "+852" goes to the dial and "91234567" to the field.
    prefs->setString("last_login_credential_value", "+85291234567");
    auto* page = new PhoneAuthPage(scope(), router());
    EXPECT_EQ(page->dial().dial, "+852");
    EXPECT_EQ(page->numberField()->text(), "91234567");
    // Never given a parent or a window, so the test has to delete it itself.
    delete page;

    // No built-in prefix fits this number. Rather than guess a split, the page leaves the field
    // empty and uses the default for the system's locales.
    prefs->setString("last_login_credential_value", "+99912345");
    page = new PhoneAuthPage(scope(), router());
    EXPECT_TRUE(page->numberField()->text().isEmpty());
    EXPECT_EQ(page->dial(), resolveDefaultDialCode(builtInDialCodes(), systemLocales()));
    delete page;
}

TEST_F(SignInPagesTest, EmailSentLowerCasedShownAsTyped)
{
    fake.rest("POST", "/auth/email/send").reply(FakeResponse::ok());
    auto* picker = show(new CredentialPickerStep(scope(), router()));
    picker->pickEmail();
    auto* email = qobject_cast<EmailAuthPage*>(picker->stack()->top());
    processEvents();
    // No dot after the @, which the page refuses without asking the service.
    typeInto(email->emailField(), "ann@example");
    QTest::keyClick(email->emailField(), Qt::Key_Return);
    EXPECT_EQ(email->field()->error(), appL10n().authEmailInvalid());
    typeInto(email->emailField(), ".COM");
    // Replaces everything typed so far with a mixed-case address. The request carries it in lower
    // case, while the code page shows it exactly as entered.
    email->emailField()->setText("Ann.Lee@Example.COM");
    QTest::keyClick(email->emailField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<VerifyCodePage*>(picker->stack()->top()); }));
    EXPECT_EQ(fake.lastRequest("POST", "/v1/auth/email/send").json(), (Json{{"email", "ann.lee@example.com"}}));
    auto* verify = qobject_cast<VerifyCodePage*>(picker->stack()->top());
    EXPECT_EQ(verify->findChild<QLabel*>("authCodeSentTo")->text(), appL10n().authCodeSentTo("Ann.Lee@Example.COM"));
    EXPECT_EQ(verify->changeButton()->text(), appL10n().authChangeEmail());
}

TEST_F(SignInPagesTest, RoutesOpenedDirectlyFallBack)
{
    RoutePages pages;
    addAuthPages(pages, scope());
    // The route state carries no credential, and a code page without one would not know where the
    // code went. The page has no parent here, so the unique_ptr owns it.
    std::unique_ptr<QWidget> noCredential(pages.pageFor("/auth/verify")(routeStateFor("/auth/verify"), router()));
    EXPECT_TRUE(qobject_cast<CredentialPickerStep*>(noCredential.get())) << "the welcome page instead";

    router().go("/auth/phone");
    // Built by the route and not by the picker, so the page is in no stack and Esc has to go
    // through the router.
    auto* phone = show(qobject_cast<PhoneAuthPage*>(pages.pageFor("/auth/phone")(router().current().state, router())));
    QTest::keyClick(phone->numberField(), Qt::Key_Escape);
    EXPECT_EQ(router().path(), "/welcome") << "nothing to pop";

    // The credential travels as the route's extra value. Its kind decides where the change button
    // leads: an e-mail address goes back to /auth/email.
    router().go("/auth/verify", QVariant::fromValue(AuthCredential::email("a@b.co")));
    auto* verify = new VerifyCodePage(scope(), router(), AuthCredential::email("a@b.co"));
    show(verify);
    QTest::mouseClick(verify->changeButton(), Qt::LeftButton);
    EXPECT_EQ(router().path(), "/auth/email");
}

class VerifyCodePageTest : public AuthPagesFixture {
protected:
    VerifyCodePage* open()
    {
        return show(new VerifyCodePage(scope(), router(), AuthCredential::phone("+15550100")));
    }
};

TEST_F(VerifyCodePageTest, SixthDigitVerifiesFiveDoNothing)
{
    fake.rest("POST", "/auth/sms/verify").reply(FakeResponse::ok(signInResult()));
    fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());
    auto* page = open();
    typeInto(page->cells()->field(), "24681");
    processEvents();
    EXPECT_EQ(requests("POST", "/auth/sms/verify"), 0u);
    // Cells count from 0, so 5 is the sixth and last one. Once all are filled, no cell is active
    // and the value is -1.
    EXPECT_EQ(page->cells()->activeCell(), 5);
    // No button is pressed: the sixth digit alone starts the verification.
    typeInto(page->cells()->field(), "0");
    EXPECT_EQ(page->cells()->activeCell(), -1);
    ASSERT_TRUE(spinUntil([&] { return scope().read(authProvider).isAuthenticated; }));
    EXPECT_EQ(fake.lastRequest("POST", "/v1/auth/sms/verify").json(), (Json{{"phone", "+15550100"}, {"code", "246810"}}));
}

TEST_F(VerifyCodePageTest, APastedMessageLeavesItsCodeAndVerifiesOnce)
{
    fake.rest("POST", "/auth/sms/verify").reply(FakeResponse::error(10012, "wrong"));
    auto* page = open();
    page->cells()->field()->setFocus();
    // The sentence also contains a lone 5. The six-digit run is what must be taken, not all digits
    // joined together.
    QApplication::clipboard()->setText("Your Halvorn code is 135790. It expires in 5 minutes.");
    page->cells()->field()->paste();
    EXPECT_EQ(page->cells()->text(), "135790");
    // Six digits would normally start a verification; during a running one they must not send a
    // second request.
    page->cells()->field()->setText("135791"); // a second code while the first is checked
    ASSERT_TRUE(spinUntil([&] { return page->errorLine()->isVisible(); }));
    EXPECT_EQ(requests("POST", "/auth/sms/verify"), 1u) << "one verification at a time";
    EXPECT_EQ(page->errorLine()->text(), appL10n().authSmsWrongCode());
    EXPECT_TRUE(page->cells()->text().isEmpty()) << "the cells are emptied";
    EXPECT_TRUE(page->cells()->field()->hasFocus());
    typeInto(page->cells()->field(), "1");
    EXPECT_FALSE(page->errorLine()->isVisible()) << "the next digit clears the error";
}

TEST_F(VerifyCodePageTest, ListedCodesUnderTheCellsOthersAsSnacks)
{
    // True means the error shows under the cells, false that it shows as a snack.
    const std::vector<std::pair<int64_t, bool>> cases{{10010, true}, {10012, true}, {10013, true}, {10014, true},
                                                      {10020, true}, {10023, true}, {10011, false}, {20001, false}};
    auto* page = open();
    for (const auto& [code, inline_] : cases) {
        fake.rest("POST", "/auth/sms/verify").reply(FakeResponse::error(code, "no"));
        const size_t before = requests("POST", "/auth/sms/verify");
        for (auto* s : window->findChildren<AppSnackBar*>()) s->hide();
        // Setting six digits at once verifies just as typing them does.
        page->cells()->field()->setText("111111");
        // The cells are emptied when the failure is handled, so waiting for that as well as for
        // the request makes sure the answer has reached the page.
        ASSERT_TRUE(spinUntil([&] { return requests("POST", "/auth/sms/verify") > before && page->cells()->text().isEmpty(); }));
        EXPECT_EQ(page->errorLine()->isVisible(), inline_) << code;
        EXPECT_EQ(snack().isEmpty(), inline_) << code;
    }
}

TEST_F(VerifyCodePageTest, ResendFollowsTheCooldownAndTheServicesWait)
{
    auto* page = open();
    // The page opens with the full 60 s wait, since a code has just been sent.
    EXPECT_EQ(page->resendIn(), 60);
    EXPECT_FALSE(page->resendButton()->isEnabled());
    // Taken while the countdown is showing, to compare with the shorter plain label later.
    const int width = page->resendButton()->width();
    clock.advance(20'000);
    // Coming back to the page works out the wait from the clock: 60 - 20 = 40.
    page->resumed();
    EXPECT_EQ(page->resendButton()->text(), appL10n().authResendWithCountdown(40)) << "20 s away";
    // 20 s and 40 s add up to the full 60, so the button is free exactly now.
    clock.advance(40'000);
    EXPECT_TRUE(page->resendButton()->isEnabled());
    EXPECT_EQ(page->resendButton()->text(), appL10n().authResendCode());
    EXPECT_EQ(page->resendButton()->width(), width) << "the button keeps its width";

    fake.rest("POST", "/auth/sms/send").reply(FakeResponse::error(10011, "slow", {{"retry_after_seconds", 45}}));
    QTest::mouseClick(page->resendButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !snack().isEmpty(); }));
    // The service's own retry_after_seconds sets the countdown, in place of the usual 60.
    EXPECT_EQ(page->resendIn(), 45);
    EXPECT_EQ(page->resendButton()->text(), appL10n().authResendWithCountdown(45));

    clock.advance(45'000);
    fake.rest("POST", "/auth/sms/send").reply(FakeResponse::status(502));
    const size_t before = requests("POST", "/auth/sms/send");
    page->resend();
    // The button being enabled again shows that the failed answer was handled; the request count
    // alone rises earlier.
    ASSERT_TRUE(spinUntil([&] { return requests("POST", "/auth/sms/send") > before && page->resendButton()->isEnabled(); }));
    EXPECT_EQ(page->resendIn(), 0) << "without a wait from the service the button stays available";

    fake.rest("POST", "/auth/sms/send").reply(FakeResponse::ok());
    page->resend();
    // A successful resend starts the full wait again.
    ASSERT_TRUE(spinUntil([&] { return page->resendIn() == 60; }));
}

TEST_F(VerifyCodePageTest, ClosedWhileVerifyingShowsAndRoutesNothing)
{
    auto held = std::make_shared<Completer<void>>();
    fake.rest("POST", "/auth/sms/verify").handleAsync([held](testsupport::RecordedRequest) -> Task<FakeResponse> {
        co_await held->future();
        co_return FakeResponse::error(20001, "late");
    });
    // Puts the router on this page's path, so that any later navigation would show as a change.
    router().go("/auth/verify", QVariant::fromValue(AuthCredential::phone("+15550100")));
    auto* page = open();
    page->cells()->field()->setText("123456");
    ASSERT_TRUE(spinUntil([&] { return requests("POST", "/auth/sms/verify") == 1; }));
    // Deleted while its request is still open, so the answer arrives with no page left to handle
    // it.
    delete page;
    held->complete();
    // The provider outlives the page and still finishes the request; once it stops loading, the
    // late answer has been processed.
    ASSERT_TRUE(spinUntil([&] { return !scope().read(authProvider).isLoading; }));
    processEvents();
    // On an open page 20001 would appear as a snack, so finding none shows that the deleted page
    // did not react.
    EXPECT_FALSE(window->findChild<AppSnackBar*>());
    EXPECT_EQ(router().path(), "/auth/verify");
}

} // namespace
