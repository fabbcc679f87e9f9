#include "app/features/shell/presentation/shell_stand_ins.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

ShellColumnHeader::ShellColumnHeader(const QString& title, QWidget* actions, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shell-column-header"));
    setFixedHeight(52);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 8, 0);
    title_ = new QLabel(title, this);
    QFont f = title_->font();
    f.setPixelSize(17);
    f.setWeight(QFont::DemiBold);
    title_->setFont(f);
    row->addWidget(title_, 1);
    if (actions) row->addWidget(actions);
}

QString ShellColumnHeader::title() const
{
    return title_->text();
}

QWidget* showShellContextMenu(QWidget* anchor, const std::vector<ShellMenuEntry>& entries, QPoint globalPos, bool growUp)
{
    auto* menu = new QMenu(anchor);
    menu->setObjectName(QStringLiteral("shell-context-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ShellMenuEntry& entry : entries) {
        const QString text = entry.hint.isEmpty() ? entry.label : entry.label + QLatin1Char('\t') + entry.hint;
        QAction* action = menu->addAction(text);
        std::function<void()> onTap = entry.onTap;
        QObject::connect(action, &QAction::triggered, menu, [onTap] {
            if (onTap) onTap();
        });
    }
    const QSize size = menu->sizeHint();
    const QPoint at = growUp ? QPoint(globalPos.x(), globalPos.y() - size.height()) : globalPos;
    menu->popup(at);
    return menu;
}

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
    window->setWindowTitle(appL10n().chatProfile());
    auto* column = new QVBoxLayout(window);
    auto* name = new QLabel(QStringLiteral("\u2026"), window);
    name->setObjectName(QStringLiteral("add-contact-name"));
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    auto show = [name = QPointer<QLabel>(name)](const AsyncValue<UserProfile>& profile) {
        if (const UserProfile* p = profile.valueOrNull(); p && name) name->setText(p->name.isEmpty() ? p->id : p->name);
    };
    auto sub = std::make_shared<ProviderSubscription>(scope.listen(userProfileProvider(userId), show, /*fireImmediately=*/true));
    QObject::connect(window, &QObject::destroyed, [sub]() mutable { sub.reset(); });
    window->resize(320, 200);
    window->show();
    return window;
}
