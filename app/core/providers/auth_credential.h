#pragma once
// A phone or e-mail credential the sign-in screens collect: the value sent to the service and
// the text shown back to the user. Two credentials are the same when kind and value are; the
// display text is only for the eye.

#include <QHash>
#include <QRegularExpression>
#include <QString>

enum class AuthCredentialKind { phone, email };

struct AuthCredential {
    AuthCredentialKind kind = AuthCredentialKind::phone;
    QString value;   // normalised, as sent to the service
    QString display; // as shown on the screens

    static AuthCredential phone(const QString& number) { return {AuthCredentialKind::phone, number, number}; }
    // Value trimmed and lower-cased, display trimmed.
    static AuthCredential email(const QString& address)
    {
        const QString trimmed = address.trimmed();
        return {AuthCredentialKind::email, trimmed.toLower(), trimmed};
    }
    // "phone" or "email", the stored form of the kind.
    QString kindName() const { return kind == AuthCredentialKind::email ? QStringLiteral("email") : QStringLiteral("phone"); }

    // E.164 for a phone ("+", 7 to 15 digits, no leading 0), the e-mail rule otherwise.
    bool isValid() const
    {
        if (kind == AuthCredentialKind::email) return isValidEmail(value);
        static const QRegularExpression e164(QStringLiteral("^\\+[1-9]\\d{6,14}$"));
        return e164.match(value).hasMatch();
    }
    static bool isValidEmail(const QString& text)
    {
        static const QRegularExpression rule(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]{2,}$"));
        return rule.match(text.trimmed()).hasMatch();
    }

    bool operator==(const AuthCredential& other) const { return kind == other.kind && value == other.value; }
};

inline size_t qHash(const AuthCredential& c, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(c.kind), c.value);
}
