#include "app/features/shell/presentation/shell_stand_ins.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/providers/user_cache.h"
#include "app/core/theme/avatar_colors.h"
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

QWidget* makeShellPlusActions(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("shell-plus-actions"));
    button->setText(QStringLiteral("+"));
    button->setAutoRaise(true);
    button->setFixedSize(32, 32);
    return button;
}

ShellAvatar::ShellAvatar(int size, QString displayName, QString toneKey, bool ring, QWidget* parent)
    : QWidget(parent), size_(size), monogram_(minimalMonogramGlyph(displayName)), toneKey_(std::move(toneKey)), ring_(ring)
{
    setFixedSize(size, size);
}

void ShellAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = AppPaletteContext::theme(this);
    const MonogramColors colors = MinimalAvatarColors::forSeed(toneKey_.isEmpty() ? monogram_ : toneKey_, theme.brightness());
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(ring_ ? QPen(AppPaletteContext::palette(this).avatarBorder(), 1.5) : Qt::NoPen);
    p.setBrush(colors.background);
    p.drawEllipse(r);
    QFont f = font();
    f.setPixelSize(std::max(10, size_ * 2 / 5));
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(colors.foreground);
    p.drawText(r, Qt::AlignCenter, monogram_);
}

QWidget* makeShellAgentBadge(const QString& text, QWidget* parent)
{
    auto* badge = new QLabel(text, parent);
    badge->setObjectName(QStringLiteral("shell-agent-badge"));
    const AppPalette& palette = AppPaletteContext::palette(parent);
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 1px 6px; }")
                             .arg(palette.accentDeep().name(), palette.accentSoft().name()));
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
