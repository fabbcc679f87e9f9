/*
 * Cleans up typed or pasted sign-in text and times the wait before a resend. Phone editing strips
 * the text to digits, regroups them, and finds the caret again by counting digits, since the
 * spaces may have moved.
 */
#include "app/features/auth/data/auth_input.h"

#include "platform/time/clock.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include <vector>

QString extractOtp(const QString& text)
{
    // The lookarounds reject six digits cut from a longer run. "1234567" has no standalone match
    // and falls back to its first six digits; "123 456" falls back to "123456".
    static const QRegularExpression standalone(QStringLiteral("(?<!\\d)\\d{6}(?!\\d)"));
    static const QRegularExpression nonDigit(QStringLiteral("\\D"));
    if (const QRegularExpressionMatch m = standalone.match(text); m.hasMatch()) return m.captured(0);
    QString digits = text;
    digits.remove(nonDigit);
    return digits.left(6);
}

QString groupPhoneDigits(const QString& digits, const QString& dial)
{
    std::vector<int> groups;
    if (dial == QStringLiteral("+86")) groups = {3, 4, 4};
    else if (dial == QStringLiteral("+1")) groups = {3, 3, 4};
    int total = 0;
    for (int g : groups) total += g;
    // A partial number or an unlisted dial code is left ungrouped.
    if (groups.empty() || digits.size() != total) return digits;
    QStringList parts;
    int at = 0;
    for (int g : groups) {
        parts << digits.mid(at, g);
        at += g;
    }
    return parts.join(QLatin1Char(' '));
}

PhoneEdit formatPhoneInput(const QString& text, int caret, const QString& dial)
{
    QString digits;
    int before = 0;
    const int clamped = std::clamp(caret, 0, static_cast<int>(text.size()));
    for (int i = 0; i < text.size(); ++i) {
        // isDigit also accepts other scripts' digits; the second test keeps ASCII only.
        if (!text[i].isDigit() || text[i].unicode() > 0x7F) continue;
        digits += text[i];
        if (i < clamped) ++before;
    }
    PhoneEdit out;
    out.text = groupPhoneDigits(digits, dial);
    if (before <= 0) return out;
    int seen = 0;
    for (int i = 0; i < out.text.size(); ++i) {
        // For "+86", "13800138000" with the caret at 4 has four digits before it; in "138 0013
        // 8000" the fourth ends at 5.
        if (out.text[i].isDigit() && ++seen == before) {
            out.caret = i + 1;
            break;
        }
    }
    return out;
}

void ResendCooldown::start(int64_t seconds)
{
    seconds_ = seconds;
    deadlineMs_ = Clock::current().nowMs() + seconds * 1000;
}

int64_t ResendCooldown::remaining() const
{
    if (!deadlineMs_) return 0;
    const int64_t ms = *deadlineMs_ - Clock::current().nowMs();
    if (ms <= 0) return 0;
    // Rounds up, so 1 ms left still reads as 1 and 1001 ms as 2; 0 appears only once the deadline
    // is reached.
    return (ms + 999) / 1000;
}
