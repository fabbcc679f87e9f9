#pragma once
// The signed-out routes: "/splash", "/welcome" (the credential picker and the steps opened
// from it), "/auth/phone", "/auth/email" and "/auth/verify" (for the credential passed as the
// route's extra; the welcome page without one). Signing in needs no navigation here: the
// router's refresh moves on to "/chat".

#include "app/core/providers/auth_credential.h"
#include "app/features/auth/presentation/verify_code_page.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QVariant>

#include <optional>

// The credential a page passed on, or none for any other extra.
std::optional<AuthCredential> credentialFromExtra(const QVariant& extra);

class RoutePages;
void addAuthPages(RoutePages& pages, ProviderContainer& scope);
