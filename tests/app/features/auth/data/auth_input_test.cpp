// Sign-in input rules: credentials, the code of a message, phone grouping with the caret, and
// the resend clock.
#include "app/core/providers/auth_credential.h"
#include "app/features/auth/data/auth_input.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/qt_print.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

void PrintTo(const PhoneEdit& e, std::ostream* os) { *os << '"' << e.text.toStdString() << "\" caret " << e.caret; }

TEST(AuthCredentialTest, PhoneAndEmailRules)
{
    struct Case {
        AuthCredential credential;
        bool valid;
    };
    const std::vector<Case> cases{
        {AuthCredential::phone("+8613800138000"), true},   // "+" and 13 digits from 8
        {AuthCredential::phone("+15550100"), true},        // 8 digits
        {AuthCredential::phone("+0123456789"), false},     // first digit 0
        {AuthCredential::phone("+123456"), false},         // only 6 digits
        {AuthCredential::phone("+1234567890123456"), false}, // 16 digits
        {AuthCredential::phone("8613800138000"), false},   // no plus
        {AuthCredential::email("  Ann.Lee@Example.COM "), true},
        {AuthCredential::email("ann@example.c"), false},   // one character after the dot
        {AuthCredential::email("ann lee@example.com"), false},
        {AuthCredential::email("ann@@example.com"), false},
        {AuthCredential::email("ann@ex@ample.com"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.credential.isValid(), c.valid) << c.credential.value.toStdString();

    const AuthCredential typed = AuthCredential::email("  Ann.Lee@Example.COM ");
    EXPECT_EQ(typed.value, "ann.lee@example.com");
    EXPECT_EQ(typed.display, "Ann.Lee@Example.COM");
}

TEST(AuthCredentialTest, EqualByKindAndValueDisplayIgnored)
{
    const AuthCredential capitals = AuthCredential::email("Ann@Example.com");
    const AuthCredential lower = AuthCredential::email("ann@example.com");
    EXPECT_EQ(capitals, lower);
    EXPECT_EQ(qHash(capitals), qHash(lower));
    EXPECT_EQ(QSet<AuthCredential>({capitals, lower}).size(), 1);
    EXPECT_NE(AuthCredential::phone("ann@example.com"), lower) << "kinds differ";
    EXPECT_NE(AuthCredential::phone("+15550100"), AuthCredential::phone("+15550101"));
}

TEST(ExtractOtpTest, CodeOfTypedAndPastedText)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"Your code is 246810, valid for 5 minutes", "246810"},
        {"1234567", "123456"},                       // no standalone six: first six digits
        {"12 34 56", "123456"},
        {"12a3", "123"},
        {"", ""},
        {"Order 1234567 confirmed; code 246810", "246810"}, // the seven-digit run does not count
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(extractOtp(text), code) << text.toStdString();
}

TEST(PhoneInputTest, GroupsCompleteNumbersKeepingTheCaret)
{
    EXPECT_EQ(groupPhoneDigits("13800138000", "+86"), "138 0013 8000");
    EXPECT_EQ(groupPhoneDigits("5550100001", "+1"), "555 010 0001");
    EXPECT_EQ(groupPhoneDigits("1380013800", "+86"), "1380013800") << "incomplete stays ungrouped";
    EXPECT_EQ(groupPhoneDigits("13800138000", "+852"), "13800138000");

    struct Case {
        QString text;
        int caret;
        QString dial;
        PhoneEdit expected;
    };
    const std::vector<Case> cases{
        // the eleventh digit typed at the end
        {"13800138000", 11, "+86", {"138 0013 8000", 13}},
        // the eleventh digit typed after the third: caret after the fourth digit
        {"13890013800", 4, "+86", {"138 9001 3800", 5}},
        // one digit deleted from the grouped form: back to ungrouped, caret after the same digit
        {"138 001 8000", 7, "+86", {"1380018000", 6}},
        {"5550100001", 10, "+1", {"555 010 0001", 12}},
        {"555-010", 0, "+1", {"555010", 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(formatPhoneInput(c.text, c.caret, c.dial), c.expected) << c.text.toStdString();
}

TEST(ResendCooldownTest, RemainingRoundsUpAgainstTheClock)
{
    VirtualClock clock;
    ScopedClock use(clock);
    ResendCooldown cooldown;
    EXPECT_EQ(cooldown.remaining(), 0) << "never started";
    cooldown.start(60);
    EXPECT_EQ(cooldown.seconds(), 60);
    EXPECT_EQ(cooldown.remaining(), 60);
    clock.advance(999);
    EXPECT_EQ(cooldown.remaining(), 60) << "59,001 ms left";
    clock.advance(2);
    EXPECT_EQ(cooldown.remaining(), 59);
    clock.advance(58'998);
    EXPECT_EQ(cooldown.remaining(), 1) << "1 ms left";
    clock.advance(1);
    EXPECT_EQ(cooldown.remaining(), 0);
}

} // namespace
