#pragma once
// Repositories over the open per-user database, reached through app-wide providers that yield
// nullptr while no database is open (callers then skip the store).
//
//   inline const Provider<std::shared_ptr<FooRepository>> fooRepositoryProvider{
//       "fooRepository", [](Ref& ref) { return repositoryOverOpenDatabase<FooRepository>(ref); }};

#include "app/core/db/app_database_provider.h"

#include <memory>

// A repository over db that keeps db alive as long as the repository is held.
template <typename Repository> std::shared_ptr<Repository> repositoryOver(std::shared_ptr<AppDatabase> db)
{
    struct Holder {
        std::shared_ptr<AppDatabase> db;
        Repository repository;
    };
    auto holder = std::shared_ptr<Holder>(new Holder{db, Repository(*db)});
    return std::shared_ptr<Repository>(holder, &holder->repository);
}

// The repository over the database the provider currently holds, or nullptr while it is
// loading, failed or absent.
template <typename Repository> std::shared_ptr<Repository> repositoryOverOpenDatabase(Ref& ref)
{
    const auto db = ref.watch(appDatabaseProvider);
    const auto* open = db.isLoading() ? nullptr : db.valueOrNull();
    if (!open || !*open) return nullptr;
    return repositoryOver<Repository>(*open);
}
