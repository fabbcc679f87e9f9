/*
 * Builds one page from a profile, the friends list, the signed-in id and the pending requests, and
 * redraws it whenever one of them changes. The constructor lays out three stacked views and
 * subscribes; render reads the providers afresh, picks the view and rebuilds the header and the
 * action. Sending runs through sendRequest, which sets sending_ and sent_ around the await and
 * calls render so the button follows them. Since render recomputes from current values, it can be
 * called at any time after construction.
 */
#include "app/features/contacts/presentation/add_contact_page.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/shell/profile_doors.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/presentation/contacts_page_parts.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

QString friendRequestGreeting(const QString& typed, const QString& fallback)
{
    // "  Hi  " is sent as "Hi", while a field of blanks gives the fallback.
    const QString trimmed = typed.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

namespace {

// Refuses input beyond the limit by cutting what was added.
void capLength(QPlainTextEdit* field, int limit)
{
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, limit] {
        const QString text = field->toPlainText();
        if (text.size() <= limit) return;
        QTextCursor cursor = field->textCursor();
        // Replacing the text resets the cursor, so its position is taken first and clamped to the
        // new length: with a limit of 60, position 63 becomes 60 and position 10 stays.
        const int at = std::min<int>(cursor.position(), limit);
        // Keeps this handler from being entered again by its own setPlainText.
        QSignalBlocker quiet(field);
        field->setPlainText(text.left(limit));
        cursor = field->textCursor();
        cursor.setPosition(at);
        field->setTextCursor(cursor);
    });
}

void fitLines(QPlainTextEdit* field, int minLines, int maxLines)
{
    const int line = QFontMetrics(field->font()).lineSpacing();
    // The document margin and the frame each count twice, for top and bottom, so that the bounds
    // hold whole lines of text.
    const int chrome = int(field->document()->documentMargin() * 2) + field->frameWidth() * 2;
    field->setMinimumHeight(minLines * line + chrome);
    field->setMaximumHeight(maxLines * line + chrome);
}

} // namespace

AddContactPage::AddContactPage(ProviderContainer& scope, QString userId, std::optional<QString> initialGreeting, QWidget* parent)
    : QWidget(parent), scope_(scope), userId_(std::move(userId)), initialGreeting_(std::move(initialGreeting))
{
    setObjectName(QStringLiteral("add-contact-page"));
    stack_ = new QStackedLayout(this);
    loading_ = new AppLoadingView(24, this);
    notFound_ = contactsHint(appL10n().contactsUserNotFound(), this);
    notFound_->setObjectName(QStringLiteral("add-contact-not-found"));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    content_ = new QWidget(scroll);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(16);
    headerSlot_ = new QVBoxLayout;
    column->addLayout(headerSlot_);
    greetingBox_ = new QWidget(content_);
    auto* greetingColumn = new QVBoxLayout(greetingBox_);
    greetingColumn->setContentsMargins(0, 0, 0, 0);
    greetingColumn->setSpacing(6);
    greetingColumn->addWidget(contactsSecondaryText(appL10n().contactsRequestGreetingLabel(), greetingBox_));
    greeting_ = new QPlainTextEdit(greetingBox_);
    greeting_->setObjectName(QStringLiteral("add-contact-greeting"));
    greeting_->setFont(AppTextStyles::bodyMedium().font());
    // A given greeting is used even when it is an empty string; only an absent one brings in the
    // self-introduction.
    greeting_->setPlainText(initialGreeting_ ? *initialGreeting_ : selfIntro());
    capLength(greeting_, kGreetingMaxLength);
    fitLines(greeting_, 2, 5);
    greetingColumn->addWidget(greeting_);
    column->addWidget(greetingBox_);
    actionSlot_ = new QVBoxLayout;
    column->addLayout(actionSlot_);
    column->addStretch();
    scroll->setWidget(content_);
    // The order matters: the scroll area must be added third, since render and greetingField refer
    // to it as index 2.
    stack_->addWidget(loading_);
    stack_->addWidget(notFound_);
    stack_->addWidget(scroll);

    // Ignores the values it is handed, because render reads all the providers itself. The
    // subscriptions are kept in subs_, as the callback uses this page.
    const auto again = [this](const auto&...) { render(); };
    subs_.push_back(scope_.listen(userProfileProvider(userId_), again));
    subs_.push_back(scope_.listen(friendsProvider, again));
    subs_.push_back(scope_.listen(authUserIdProvider, again));
    subs_.push_back(scope_.listen(sentFriendRequestsProvider, again));
    render();
}

QPlainTextEdit* AddContactPage::greetingField() const
{
    // isHidden tells whether the box was hidden explicitly, so the field is also found before the
    // page itself is on screen; isVisible would be false then.
    return stack_->currentIndex() == 2 && !greetingBox_->isHidden() ? greeting_ : nullptr;
}

QString AddContactPage::selfIntro() const
{
    const AuthState auth = scope_.read(authProvider);
    QString name;
    // The nickname comes first, then the user name; with no user or both names empty, the default
    // greeting is returned below.
    if (auth.user) name = auth.user->nickname.isEmpty() ? auth.user->username : auth.user->nickname;
    return name.isEmpty() ? appL10n().contactsDefaultGreeting() : appL10n().contactsGreetingSelfIntro(name);
}

void AddContactPage::render()
{
    // Only ever raises the flag: once this page has seen the request as sent, a later reload of
    // the pending ids without this user doesn't bring the send button back.
    if (scope_.read(sentFriendRequestsProvider).contains(userId_)) sent_ = true;
    const AsyncValue<UserProfile> profile = scope_.read(userProfileProvider(userId_));
    std::optional<UserProfile> shown = profile.value();
    // While the first fetch runs, a cached profile stands in for the loading view. After an error
    // without a value the cache isn't consulted and the not-found text appears.
    if (!shown && !profile.hasError() && profile.isLoading())
        if (const std::optional<TimedProfile> cached = scope_.read(userCacheProvider)->peekProfile(userId_)) shown = cached->profile;
    if (!shown) {
        stack_->setCurrentWidget(profile.hasError() ? notFound_ : loading_);
        return;
    }
    replaceInSlot(headerSlot_, header_,
                  new PersonHeader(scope_, {.name = shown->name, .avatarUrl = shown->avatarUrl, .agent = shown->isAgent(),
                                            .toneKey = userId_, .bio = shown->bio},
                                   content_));
    const bool self = userId_ == scope_.read(authUserIdProvider);
    bool isFriend = false;
    // Kept in a local so that the pointer taken from it stays valid through the loop. Until a list
    // arrives the user counts as no friend, and the friendsProvider subscription corrects that
    // later.
    const auto friendsNow = scope_.read(friendsProvider);
    if (const FriendList* friends = friendsNow.valueOrNull())
        for (const Friendship& f : *friends) isFriend = isFriend || f.id == userId_;
    greetingBox_->setVisible(!self && !isFriend && !sent_);
    renderAction(self, isFriend);
    stack_->setCurrentIndex(2);
}

void AddContactPage::renderAction(bool self, bool isFriend)
{
    const AppLocalizations& l = appL10n();
    // Cleared first, so actionButton gives null when a status text takes the button's place.
    button_ = nullptr;
    QWidget* next = nullptr;
    // The own id wins over a sent request, and both win over friendship.
    if (self || sent_) {
        next = contactsHint(self ? l.contactsOwnQrCode() : l.profileFriendRequestSent(), content_);
        next->setObjectName(QStringLiteral("add-contact-status"));
    } else if (isFriend) {
        // The guard covers a click handled after the page is gone. Inside the lambda, self means
        // the page, not the bool parameter.
        QPointer<AddContactPage> self(this);
        button_ = AppButton::primary(l.contactsViewProfile(), [self] {
            if (!self) return;
            const ProfileDoors doors = self->scope_.read(profileDoorsProvider);
            if (doors.openProfile)
                fireAndForget("contacts.add_contact.view_profile", doors.openProfile(self.data(), self->userId_, ProfileOpening::subPage));
        });
        button_->setObjectName(QStringLiteral("add-contact-view-profile"));
        next = button_;
    } else {
        button_ = AppButton::primary(l.profileAddFriend(), [this] { fireAndForget("contacts.add_contact.send", sendRequest()); },
                                     {.loading = sending_});
        button_->setObjectName(QStringLiteral("add-contact-send"));
        button_->setEnabled(!sending_);
        next = button_;
    }
    replaceInSlot(actionSlot_, action_, next);
}

Task<void> AddContactPage::sendRequest()
{
    // Stops a second request while one is running or after one has succeeded.
    if (sending_ || sent_) co_return;
    // Set before render, so the rebuilt button is disabled and shows its loading state during the
    // call.
    sending_ = true;
    render();
    const QString greeting = friendRequestGreeting(greeting_->toPlainText(), selfIntro());
    QPointer<AddContactPage> alive(this);
    ProviderContainer* scope = &scope_;
    const QString userId = userId_;
    const SendRequestOutcome outcome = co_await scope->read(friendRequestsProvider.notifier)->sendRequest(userId, greeting);
    // The page may be closed during the await; from here on members are touched only if it still
    // exists.
    if (!alive) co_return;
    sending_ = false;
    const AppLocalizations& l = appL10n();
    switch (outcome) {
    case SendRequestOutcome::sent:
        // Both flags are settled before mark, because mark changes a provider this page listens to
        // and may trigger render.
        sent_ = true;
        scope->read(sentFriendRequestsProvider.notifier)->mark(userId);
        showAppSnack(this, l.profileFriendRequestSent(), AppSnackType::success);
        break;
    case SendRequestOutcome::networkError: showAppSnack(this, l.contactsSendRequestNetworkError(), AppSnackType::error); break;
    case SendRequestOutcome::rejected: showAppSnack(this, l.contactsSendFailed(), AppSnackType::error); break;
    }
    // Needed after a failure too: no provider has changed then, and without it the button would
    // stay disabled.
    render();
}
