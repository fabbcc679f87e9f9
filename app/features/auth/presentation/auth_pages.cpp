/*
 * Registers a factory for each signed-out route, which builds a new page from the shared provider
 * container and the router it is called with.
 */
#include "app/features/auth/presentation/auth_pages.h"

#include "app/core/router/app_router.h"
#include "app/core/router/router_view.h"
#include "app/features/auth/presentation/credential_picker_step.h"
#include "app/features/auth/presentation/email_auth_page.h"
#include "app/features/auth/presentation/phone_auth_page.h"
#include "app/features/auth/presentation/splash_page.h"

std::optional<AuthCredential> credentialFromExtra(const QVariant& extra)
{
    // The type must match exactly: a route without an extra holds an invalid variant and gives
    // none, where value() alone would hand back a default-made credential.
    if (extra.metaType() != QMetaType::fromType<AuthCredential>()) return std::nullopt;
    return extra.value<AuthCredential>();
}

void addAuthPages(RoutePages& pages, ProviderContainer& scope)
{
    // The factories keep this pointer, not a copy, so the container must outlive the route table
    // and the pages made from it.
    ProviderContainer* s = &scope;
    pages.page(app_paths::splash, [s](const RouteState&, AppRouter& router) { return new SplashPage(*s, router); });
    pages.page(app_paths::welcome, [s](const RouteState&, AppRouter& router) { return new CredentialPickerStep(*s, router); });
    pages.page(app_paths::authPhone, [s](const RouteState&, AppRouter& router) { return new PhoneAuthPage(*s, router); });
    pages.page(app_paths::authEmail, [s](const RouteState&, AppRouter& router) { return new EmailAuthPage(*s, router); });
    pages.page(app_paths::authVerify, [s](const RouteState& state, AppRouter& router) -> QWidget* {
        if (std::optional<AuthCredential> credential = credentialFromExtra(state.extra))
            return new VerifyCodePage(*s, router, *credential);
        return new CredentialPickerStep(*s, router);
    });
}
