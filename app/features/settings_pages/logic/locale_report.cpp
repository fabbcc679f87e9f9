#include "app/features/settings_pages/logic/locale_report.h"

#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "platform/log/logger.h"
#include "platform/state/ports.h"

namespace {
const Logger localeReportLog{"settings.language"};
} // namespace

const Provider<SendAccountLocale> sendAccountLocaleProvider{"sendAccountLocale", [](Ref& ref) -> SendAccountLocale {
    ProviderContainer* scope = &ref.container();
    return [scope](QString tag) -> Task<void> {
        std::shared_ptr<ApiClient> api = scope->read(apiClientProvider);
        Json body = {{"locale", tag.toStdString()}};
        co_await api->patch(QStringLiteral("/users/me"), std::move(body));
    };
}};
// The PATCH is the real report; the profile repository's update may take its place.
const PortDeclaration sendAccountLocaleWorks = portWorksUnbound(sendAccountLocaleProvider);

Task<void> reportLocaleChange(ProviderContainer& scope, LocalePref choice)
{
    try {
        const QString tag = effectiveLanguageFor(choice, systemLocales());
        const SendAccountLocale send = scope.read(sendAccountLocaleProvider);
        co_await send(tag);
    } catch (...) {
        localeReportLog.w("the language was not reported to the service", std::current_exception());
    }
}
