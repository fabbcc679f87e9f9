#pragma once
// The state container: providers declared once, created lazily in a ProviderContainer (the
// scope), notifiers holding an immutable state and publishing its changes, families keyed by
// an id, dependents rebuilt when what they watch changes, scoped overrides, disposal.
// Everything runs on the UI thread.
//
//   struct AuthState { bool signedIn = false; QString userId; bool operator==(const AuthState&) const = default; };
//   class AuthNotifier : public StateNotifier<AuthState> {
//   public:
//       AuthNotifier() : StateNotifier(AuthState{}) {}
//       void signedIn(QString id) { setState({true, std::move(id)}); }
//   };
//   inline const NotifierProvider<AuthNotifier> authProvider{"auth"};
//   inline const Provider<QString> userIdProvider{"userId",
//       [](Ref& ref) { return ref.watch(authProvider).userId; }};        // rebuilt on each change
//   inline const NotifierProviderFamily<MessageNotifier, QString> messageProvider{"message"};
//   // (MessageNotifier is constructible from (Ref&, const QString& chatId))
//
//   ProviderContainer scope({localeProvider.overrideWith([v](Ref&) { return std::make_shared<LocaleNotifier>(v); })});
//   scope.read(authProvider.notifier)->signedIn("u1");
//   QString id = scope.read(userIdProvider);
//   ProviderSubscription sub = scope.listen(authProvider,
//       [](const AuthState* previous, const AuthState& next) { ... }, /*fireImmediately=*/true);
//   scope.read(messageProvider(chatId));
//
// To depend on one part of a big state, watch a small provider that computes that part: its
// dependents rebuild only when the part itself changes. Listeners can select(provider, part).
//
// Values are returned by copy (use implicitly shared Qt containers or shared_ptr for big ones),
// so nothing read from a scope dangles when its provider is rebuilt. A value type without ==
// notifies on every rebuild or setState. A build that throws makes read() rethrow until the
// provider is invalidated or something it watched changes. Listener exceptions are logged
// under "state" and never reach the notifier. A notifier handed out stays a valid object after
// its provider rebuilds, but is inert then (mounted() false, setState ignored): read it again.
// Builds register cleanup with ref.onDispose; autoDispose providers are released on the next
// turn of the event loop once unused, and ref.keepAlive/onCancel/onResume build lingers.
// FutureProvider gives an AsyncValue of a Task's
// result (platform/state/future_provider.h). Ports, the providers a scope is expected to bind,
// and the list of those a scope leaves unbound are in platform/state/ports.h.

#include "platform/state/async_value.h"
#include "platform/state/family.h"
#include "platform/state/future_provider.h"
#include "platform/state/ports.h"
#include "platform/state/provider.h"
#include "platform/state/provider_container.h"
#include "platform/state/select.h"
#include "platform/state/state_notifier.h"
