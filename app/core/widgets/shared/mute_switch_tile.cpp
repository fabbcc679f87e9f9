/*
 * Lays out an icon, a title and a switch for one conversation whose muted state lives outside the
 * tile. A tap goes out through toggleMute, and the answer comes back through the listen callback.
 * follow() then reads isMuted again and moves the switch if the answer differs.
 */
#include "app/core/widgets/shared/mute_switch_tile.h"

#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

MuteSwitchTile::MuteSwitchTile(QString chatId, MuteSwitchSource source, QWidget* parent)
    : QWidget(parent), chatId_(std::move(chatId)), source_(std::move(source))
{
    // An empty isMuted function counts as not muted, here and in follow().
    muted_ = source_.isMuted && source_.isMuted(chatId_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(0);
    auto* icon = new QLabel(this);
    icon->setFixedSize(36, 36);
    icon->setAlignment(Qt::AlignCenter);
    kitIconLabel(icon, kitIcon(KitIcon::bellOff), 18);
    row->addWidget(icon);
    row->addSpacing(16);
    auto* title = new QLabel(appL10n().chatMuteNotifications(), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(kitFont(AppTextStyles::bodyLarge(), 500));
    kitTint(title, KitRoles::textPrimary);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    // The new value is not passed on: the list flips its own state and the switch follows it.
    switch_ = new AppSwitch(muted_, [this](bool) {
        if (source_.toggleMute) source_.toggleMute(chatId_);
    }, false, this);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    // Subscribed last, because follow() uses switch_.
    if (source_.listen) sub_ = source_.listen([this] { follow(); });
}

void MuteSwitchTile::follow()
{
    const bool now = source_.isMuted && source_.isMuted(chatId_);
    // The callback reports changes of the whole list; one that leaves this chat's answer alone
    // ends here and is not counted.
    if (now == muted_) return;
    muted_ = now;
    ++rebuilds_;
    switch_->setValue(now);
}
