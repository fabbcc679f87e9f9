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

QWidget* showAddContactStandIn(QWidget* parent, ProviderContainer& scope, const QString& userId)
{
    auto* window = new QWidget(parent, Qt::Dialog);
    window->setObjectName(QStringLiteral("add-contact-stand-in"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(appL10n().contactsAddContactTitle());
    auto* column = new QVBoxLayout(window);
    auto* name = new QLabel(QStringLiteral("\u2026"), window);
    name->setObjectName(QStringLiteral("add-contact-name"));
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    auto show = [name = QPointer<QLabel>(name)](const AsyncValue<UserProfile>& profile) {
        if (!name) return;
        if (const UserProfile* p = profile.valueOrNull()) name->setText(p->name.isEmpty() ? p->id : p->name);
        else if (profile.hasError()) name->setText(humanError(profile.error())); // else it loads for ever
    };
    auto sub = std::make_shared<ProviderSubscription>(scope.listen(userProfileProvider(userId), show, /*fireImmediately=*/true));
    QObject::connect(window, &QObject::destroyed, [sub]() mutable { sub.reset(); });
    window->resize(320, 200);
    window->show();
    return window;
}
