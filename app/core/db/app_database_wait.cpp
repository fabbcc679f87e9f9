/*
 * Suspends the caller until the provider's current load settles, then turns the settled state into
 * a database, a null pointer or a rethrown error.
 */
#include "app/core/db/app_database_wait.h"

#include "app/core/db/app_database_provider.h"
#include "platform/async/completer.h"

Task<std::shared_ptr<AppDatabase>> awaitAppDatabase(ProviderContainer& scope)
{
    if (scope.read(appDatabaseProvider).isLoading()) {
        Completer<void> ready;
        ProviderSubscription sub = scope.listen(appDatabaseProvider, [ready](const AsyncValue<std::shared_ptr<AppDatabase>>& v) mutable {
            if (!v.isLoading()) ready.complete();
        });
        co_await ready.future();
    }
    // Read again because a value taken before the wait would still be the loading one.
    const AsyncValue<std::shared_ptr<AppDatabase>> value = scope.read(appDatabaseProvider);
    if (value.hasError()) std::rethrow_exception(value.error());
    const std::shared_ptr<AppDatabase>* open = value.valueOrNull();
    co_return open ? *open : std::shared_ptr<AppDatabase>();
}
