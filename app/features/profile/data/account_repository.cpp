/*
 * Sends the request that deletes the account, and picks the sign-in identity to show by falling
 * back from the user record to the last credential.
 */
#include "app/features/profile/data/account_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"

Task<void> AccountRepository::deleteMe()
{
    co_await api_->del(QStringLiteral("/users/me"));
}

const Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider{
    "accountRepository", [](Ref& ref) { return std::make_shared<AccountRepository>(ref.watch(apiClientProvider)); }};

std::optional<AccountIdentity> resolveAccountIdentity(const std::optional<User>& user,
                                                      const std::optional<AuthCredential>& lastCredential)
{
    // An empty e-mail counts as none and falls through to the credential.
    if (user && !user->email.isEmpty()) return AccountIdentity{user->email, AuthCredentialKind::email};
    if (!lastCredential) return std::nullopt;
    if (lastCredential->kind == AuthCredentialKind::email)
        return AccountIdentity{lastCredential->value.trimmed().toLower(), AuthCredentialKind::email};
    return AccountIdentity{lastCredential->value, AuthCredentialKind::phone};
}
