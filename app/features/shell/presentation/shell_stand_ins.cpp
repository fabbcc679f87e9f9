/*
 * Wraps the shared avatar in a fixed square widget built from a plain spec, and creates the agent
 * badge under a fixed object name.
 */
#include "app/features/shell/presentation/shell_stand_ins.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

ShellAvatar::ShellAvatar(ProviderContainer& scope, const ShellAvatarSpec& spec, QWidget* parent)
    : QWidget(parent), name_(spec.displayName.isEmpty() ? QStringLiteral("?") : spec.displayName)
{
    setFixedSize(spec.size, spec.size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Takes name_ rather than the spec's name, so an empty name reaches the avatar as "?" and
    // monogram() reports the same text that the avatar was given.
    auto* avatar = new UnifiedAvatar(scope,
                                     {.name = name_, .agent = spec.agent, .size = spec.size, .avatarUrl = spec.avatarUrl,
                                      .minimalAllowed = spec.minimalAllowed, .toneKey = spec.toneKey, .ring = spec.ring},
                                     this);
    layout->addWidget(avatar);
}

QWidget* makeShellAgentBadge(const QString& text, QWidget* parent)
{
    auto* badge = new AgentBadge(text, parent);
    badge->setObjectName(QStringLiteral("shell-agent-badge"));
    return badge;
}
