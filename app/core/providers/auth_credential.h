#pragma once
// A phone or e-mail credential the sign-in screens collect: the value sent to the service and
// the text shown back to the user.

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

    bool operator==(const AuthCredential&) const = default;
};
