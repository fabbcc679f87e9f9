#pragma once
// The account as a whole at the service: deleting it, and which sign-in identity the account
// page shows. Deleting does not sign out; the page does that after the call succeeded.
//
//   co_await scope.read(accountRepositoryProvider)->deleteMe();

#include "app/core/models/user.h"
#include "app/core/providers/auth_credential.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <memory>
#include <optional>

class ApiClient;

class AccountRepository {
public:
    explicit AccountRepository(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}

    // DELETE "/users/me"; service and transport errors reach the caller.
    Task<void> deleteMe();

private:
    std::shared_ptr<ApiClient> api_;
};

extern const Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider;

struct AccountIdentity {
    QString value;
    AuthCredentialKind kind = AuthCredentialKind::email;
    bool operator==(const AccountIdentity&) const = default;
};

// The user's e-mail when they have one, else the credential they last signed in with, else none.
std::optional<AccountIdentity> resolveAccountIdentity(const std::optional<User>& user,
                                                      const std::optional<AuthCredential>& lastCredential);
