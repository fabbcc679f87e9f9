/*
 * Resolves the chosen locale to a language tag and sends it to the account through a sender read
 * from a provider, which allows the sender to be replaced.
 */
#include "app/features/settings_pages/logic/locale_report.h"

#include "app/features/profile/data/profile_repository.h"
#include "platform/log/logger.h"
#include "platform/state/ports.h"

namespace {
const Logger localeReportLog{"settings.language"};
} // namespace

const Provider<SendAccountLocale> sendAccountLocaleProvider{"sendAccountLocale", [](Ref& ref) -> SendAccountLocale {
    // The sender keeps the container's address, so the container must outlive it; the repository
    // is looked up at each call.
    ProviderContainer* scope = &ref.container();
    return [scope](QString tag) -> Task<void> {
        const std::shared_ptr<ProfileRepository> profiles = scope->read(profileRepositoryProvider);
        ProfileUpdate update{.locale = std::move(tag)};
        co_await profiles->updateMe(std::move(update));
    };
}};
// The profile repository's update is the real report.
const PortDeclaration sendAccountLocaleWorks = portWorksUnbound(sendAccountLocaleProvider);

Task<void> reportLocaleChange(ProviderContainer& scope, LocalePref choice)
{
    // Resolving the tag and reading the provider are inside the try too, so their exceptions are
    // logged like those of sending.
    try {
        const QString tag = effectiveLanguageFor(choice, systemLocales());
        const SendAccountLocale send = scope.read(sendAccountLocaleProvider);
        co_await send(tag);
    } catch (...) {
        localeReportLog.w("the language was not reported to the service", std::current_exception());
    }
}
