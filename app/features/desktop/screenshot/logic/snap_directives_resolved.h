#pragma once
// The screenshot actions as the page and the overlay show them: each joined with its agent
// contact, and the configuration the capture overlay is sent.
//
//   QList<ResolvedSnapDirective> rows = scope.read(resolvedSnapDirectivesProvider);
//   const bool hotkeyTaken = co_await pushSnapConfigure(scope, appL10n());

#include "app/core/models/friendship.h"
#include "app/core/services/screenshot/snap_directive.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class AppLocalizations;

struct ResolvedSnapDirective {
    SnapDirective directive;
    std::optional<Friendship> contact; // none: the agent is not among the user's contacts
    QString agentName;                 // the contact's remark, else its name

    bool valid() const { return contact.has_value(); }
    bool operator==(const ResolvedSnapDirective&) const = default;
};

// Recomputed when the actions or the friends list change; while the friends list has not
// loaded yet every action counts as valid.
extern const Provider<QList<ResolvedSnapDirective>> resolvedSnapDirectivesProvider;

// The actions that have a contact, in order: what the capture toolbar offers.
QList<ResolvedSnapDirective> snapToolbarChips(const QList<ResolvedSnapDirective>& resolved);
// The overlay's 18 texts from the catalogue.
QVariantMap snapOverlayLabels(const AppLocalizations& l10n);
// {id, name, agent, caption} of each toolbar action.
QVariantList snapOverlayDirectives(const QList<ResolvedSnapDirective>& resolved);

// Sends the overlay its texts, actions and hotkey; false when the runner could not take the
// hotkey (another program holds it) or is missing.
Task<bool> pushSnapConfigure(ProviderContainer& scope, const AppLocalizations& l10n);

// The contacts of type "agent", by display name in plain character order; none while loading.
QList<Friendship> snapAgentContacts(ProviderContainer& scope);
