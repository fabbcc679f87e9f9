/*
 * Shows one widget in a scrollable column, the user's QR card or a "not signed in" label, and
 * replaces it whenever the auth state or the profile changes. The constructor builds the column,
 * subscribes, then calls rebuild(), which reads the current state afresh and so needs nothing from
 * the notifications.
 */
#include "app/features/settings/presentation/my_qr_page.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/qr_card.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

MyQrPage::MyQrPage(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(20, 20, 20, 20);
    column_->setAlignment(Qt::AlignHCenter);
    scroll->setWidget(body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    const QString id = scope_.read(authUserIdProvider);
    subs_.push_back(scope_.listen(authProvider, [this](const AuthState&) { rebuild(); }));
    // Signed out there is no id to key a profile by, so only the auth state is followed.
    if (!id.isEmpty())
        subs_.push_back(scope_.listen(userProfileProvider(id), [this](const AsyncValue<UserProfile>&) { rebuild(); }));
    rebuild();
}

void MyQrPage::rebuild()
{
    const AppLocalizations& l = appL10n();
    if (content_) {
        column_->removeWidget(content_);
        // Deferred, so the old widget is not destroyed under a handler of its own that may still
        // be running.
        content_->deleteLater();
    }
    const std::optional<User> user = scope_.read(authProvider).user;
    if (!user || user->id.isEmpty()) {
        auto* none = new QLabel(l.meNotSignedIn());
        kitTint(none, KitRoles::textTertiary);
        content_ = none;
        // The old card lives until its deferred deletion; clearing the pointer makes card() return
        // null at once.
        card_ = nullptr;
        column_->addWidget(none, 0, Qt::AlignHCenter);
        return;
    }
    const AsyncValue<UserProfile> profile = scope_.read(userProfileProvider(user->id));
    // A profile with no value yet counts as an empty tagline; the card is built again when the
    // value arrives.
    const QString bio = profile.valueOrNull() ? profile.valueOrNull()->bio : QString();
    tagline_ = bio.isEmpty() ? l.qrNoBio() : bio;
    auto* card = new QrCard(scope_, {.userId = user->id,
                                     .name = user->nickname.isEmpty() ? user->username : user->nickname,
                                     .avatarUrl = user->avatarUrl,
                                     .subtitle = tagline_,
                                     .footnote = l.qrScanHint()});
    card_ = card;
    content_ = card;
    column_->addWidget(card, 0, Qt::AlignHCenter);
}
