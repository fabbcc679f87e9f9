#pragma once
// The app-wide provider of the signed-in user's open database, or nullptr while signed out,
// while opening failed (the application then runs network-only) or before it is opened.
// Rebuilt when the user id changes or when invalidated (the shell does so on returning to
// the foreground after a network-only start); a rebuild closes the previous database.
//
//   AsyncValue<std::shared_ptr<AppDatabase>> db = scope.read(appDatabaseProvider);

#include "app/core/db/app_database_open.h"
#include "platform/async/fire_and_forget.h"
#include "platform/state/future_provider.h"
#include "platform/state/ports.h"
#include "platform/state/provider.h"

// The id of the signed-in user that the database follows; empty while signed out. Until the
// sign-in state lands it is bound by overriding it at the root scope.
inline const Provider<QString> appDatabaseUserIdProvider{"appDatabaseUserId", [](Ref&) { return QString(); }};
inline const PortDeclaration appDatabaseUserIdPort = declarePort(appDatabaseUserIdProvider);

inline const FutureProvider<std::shared_ptr<AppDatabase>> appDatabaseProvider{
    "appDatabase", [](Ref& ref) -> Task<std::shared_ptr<AppDatabase>> {
        const QString userId = ref.watch(appDatabaseUserIdProvider);
        if (userId.isEmpty()) co_return std::shared_ptr<AppDatabase>();
        auto opener = std::make_shared<AppDatabaseOpener>(userId);
        ref.onDispose([opener] { fireAndForget("db.app_database.close", opener->dispose()); });
        co_return co_await opener->open();
    }};
