#pragma once
// What the sign-in fields make of typed and pasted text: the six-digit code of a message, the
// digit groups of a phone number with the caret kept after the same digit, and the resend wait.
//
//   extractOtp("Your code is 246810, valid 5 min") == "246810"
//   PhoneEdit e = formatPhoneInput("138 0013 8000", 3, "+86");

#include <QString>

#include <cstdint>
#include <optional>

// The first standalone run of six digits; else the digits of the text, at most six.
QString extractOtp(const QString& text);

// The national digits in their country's groups when the number is complete; else unchanged.
QString groupPhoneDigits(const QString& digits, const QString& dial);

struct PhoneEdit {
    QString text;
    int caret = 0;
    bool operator==(const PhoneEdit&) const = default;
};
// The national field after an edit: digits only, grouped, the caret after as many digits as
// stood before it in `text`.
PhoneEdit formatPhoneInput(const QString& text, int caret, const QString& dial);

// The wait before a new code may be asked for, measured against the app's clock, so time
// spent in the background counts.
class ResendCooldown {
public:
    void start(int64_t seconds);
    // Whole seconds left, rounded up; 0 when not started or past.
    int64_t remaining() const;
    int64_t seconds() const { return seconds_; }

private:
    std::optional<int64_t> deadlineMs_;
    int64_t seconds_ = 0;
};
