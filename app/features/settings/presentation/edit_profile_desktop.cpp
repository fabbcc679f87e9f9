/*
 * Shows the signed-in user's avatar, nickname and tagline and writes changes back. sync() derives
 * the visible state (name label, avatar, footer, loading marks) from the fields, the baselines and
 * the flags, so a change to any of them has to be followed by a call to it. The page opens with
 * what the auth state holds, then loadProfile() puts the fetched values in through setFields().
 * Saving and avatar upload both write to the repository, restore the auth state and refresh the
 * caches. These coroutines can outlive the page, so they check a QPointer before touching its
 * members again.
 */
#include "app/features/settings/presentation/edit_profile_desktop.h"

#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/models/wire_json.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/utils/display_name.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/avatar_upload_flow.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/profile/data/profile_repository.h"
#include "app/features/settings/presentation/my_qr_page.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const Logger kEditProfileLog("settings.profile");

constexpr int kNicknameMax = 32;
constexpr int kBioMax = 120;
constexpr int kBioLines = 3;

// Works on whichever editor the row holds, a QLineEdit or a QPlainTextEdit; with another kind of
// field it does nothing. Changing the text emits textChanged, so handlers set by onRowEdited() run
// before this returns.
void setRowText(PanelEditableRow* row, const QString& text)
{
    if (auto* line = qobject_cast<QLineEdit*>(row->field())) line->setText(text);
    else if (auto* box = qobject_cast<QPlainTextEdit*>(row->field())) box->setPlainText(text);
}

// The receiver is the connection's context object: Qt drops the connection when it is destroyed,
// so a callback capturing it is not called afterwards.
void onRowEdited(PanelEditableRow* row, QObject* receiver, std::function<void()> edited)
{
    if (auto* line = qobject_cast<QLineEdit*>(row->field())) QObject::connect(line, &QLineEdit::textChanged, receiver, edited);
    else if (auto* box = qobject_cast<QPlainTextEdit*>(row->field())) QObject::connect(box, &QPlainTextEdit::textChanged, receiver, edited);
}

std::optional<User> signedInUser(ProviderContainer& scope)
{
    return scope.read(authProvider).user;
}

} // namespace

ProfileAvatarPicker::ProfileAvatarPicker(ProviderContainer& scope, std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), scope_(scope), onClick_(std::move(onClick)), hover_([this] { update(); })
{
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    // Keyboard and assistive presses go through the same test as a mouse click, so neither starts
    // a second pick during an upload.
    makeAccessibleControl(this, {.name = appL10n().agentAvatarChange(), .press = [this] {
                                     if (!uploading_ && onClick_) onClick_();
                                 }});
    spinner_ = new AppLoadingView(20, this);
    // Centres the 20 px spinner by hand, as there is no layout: (80 - 20) / 2 puts it at 30, 30.
    spinner_->move((kSize - 20) / 2, (kSize - 20) / 2);
    spinner_->hide();
}

void ProfileAvatarPicker::setAvatar(const QString& name, const QString& url)
{
    // sync() calls this on every edit, so an unchanged name and url must return early, or typing a
    // tagline would rebuild the avatar at each key. The avatar_ test lets the first call through
    // even when both strings are empty.
    if (avatar_ && name == name_ && url == url_) return;
    name_ = name;
    url_ = url;
    delete avatar_.data();
    avatar_ = new UnifiedAvatar(scope_, {.name = name, .size = kSize, .avatarUrl = url}, this);
    // Without this the child would take the mouse events, and the click handling in
    // mouseReleaseEvent() would not see them.
    avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A new child is stacked on top of its siblings; lowering it keeps the spinner above it.
    avatar_->lower();
    avatar_->show();
}

void ProfileAvatarPicker::setUploading(bool uploading)
{
    uploading_ = uploading;
    setCursor(uploading ? Qt::ArrowCursor : Qt::PointingHandCursor);
    spinner_->setVisible(uploading);
    spinner_->raise();
    update();
}

void ProfileAvatarPicker::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    hover_.animateTo(1.0, KitLook::kStateFadeMs);
}

void ProfileAvatarPicker::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hover_.animateTo(0.0, KitLook::kStateFadeMs);
}

void ProfileAvatarPicker::mouseReleaseEvent(QMouseEvent* event)
{
    // Acts on release, so a press can be called off by dragging out of the square before letting
    // go.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && !uploading_ && onClick_) onClick_();
}

void ProfileAvatarPicker::paintEvent(QPaintEvent*)
{
    // An upload holds the overlay at full strength wherever the pointer is; otherwise the hover
    // tween sets it, and at 0 nothing is painted.
    const double shown = uploading_ ? 1.0 : hover_.value();
    if (shown <= 0.0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(shown);
    p.setPen(Qt::NoPen);
    p.setBrush(AppPaletteContext::palette(this).mediaScrimStrong());
    p.drawEllipse(rect());
    if (uploading_) return;
    p.setPen(Qt::white);
    const QIcon camera = kitIcon(KitIcon::camera);
    // With kSize 80 the icon spans y 22 to 40 and the label starts at 42, so the pair sits around
    // the middle at 40.
    camera.paint(&p, QRect(kSize / 2 - 9, kSize / 2 - 18, 18, 18));
    p.setFont(kitFont(AppTextStyles::labelSmall(), 600));
    p.drawText(QRect(0, kSize / 2 + 2, kSize, 16), Qt::AlignHCenter | Qt::AlignTop, appL10n().agentAvatarChange());
}

EditProfileDesktop::EditProfileDesktop(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    const AppLocalizations& l = appL10n();
    const std::optional<User> user = signedInUser(scope_);
    // A user without a nickname starts with the username in the field: nickname "" and username
    // "ana" give "ana". The baseline takes the same text, so this fallback does not count as an
    // edit.
    const QString initialNickname = user ? (user->nickname.isEmpty() ? user->username : user->nickname) : QString();
    baselineNickname_ = initialNickname;

    auto* qr = new QToolButton;
    qr->setAutoRaise(true);
    qr->setIcon(kitIcon(KitIcon::qr));
    if (qr->icon().isNull()) qr->setText(QStringLiteral("QR"));
    qr->setToolTip(l.meMyQrCode());
    qr->setAccessibleName(l.meMyQrCode());
    connect(qr, &QToolButton::clicked, this, [this] { openContactCard(); });
    qr_ = qr;

    picker_ = new ProfileAvatarPicker(scope_, [this] { fireAndForget("settings.profile.avatar", pickAndUploadAvatar()); });
    auto* avatarBox = new QWidget;
    auto* avatarRow = new QHBoxLayout(avatarBox);
    avatarRow->setContentsMargins(0, 8, 0, 0);
    avatarRow->addStretch(1);
    avatarRow->addWidget(picker_);
    avatarRow->addStretch(1);
    name_ = new QLabel;
    name_->setAlignment(Qt::AlignHCenter);
    name_->setFont(kitFont(AppTextStyles::titleMedium(), 700));

    nickname_ = new PanelEditableRow(l.profileNicknameLabel(), initialNickname, l.profileNicknameHint(), 1, kNicknameMax);
    bio_ = new PanelEditableRow(l.profileBioLabel(), QString(), l.profileBioHint(), kBioLines, kBioMax);
    const QString id = user ? user->id : QString();
    auto* idRow = new PanelInfoRow({.label = l.commonImId(), .value = id, .copyText = id});

    save_ = AppButton::primary(l.commonSave(), [this] { fireAndForget("settings.profile.save", save()); });
    footer_ = new DesktopModalFooter(save_);
    auto* page = new PanelScaffold(new PanelHeader(l.settingsProfile(), qr),
                                   {avatarBox, name_, new PanelCard({nickname_, new PanelRowDivider(), bio_}), new PanelCard({idRow})},
                                   footer_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);

    // Connected only now because sync() uses the label, picker, footer and Save button, all of
    // which must exist by the first edit or auth change.
    onRowEdited(nickname_, this, [this] { sync(); });
    onRowEdited(bio_, this, [this] { sync(); });
    subs_.push_back(scope_.listen(authProvider, [this](const AuthState&) { sync(); }));
    sync();
    // Comes last since the result is written into the rows built above; until it arrives the
    // tagline is empty, and so is its baseline.
    fireAndForget("settings.profile.load", loadProfile());
}

QString EditProfileDesktop::nicknameText() const
{
    return nickname_->text().trimmed();
}

QString EditProfileDesktop::bioText() const
{
    return bio_->text().trimmed();
}

// Compares trimmed text, so spaces added around an unchanged nickname do not bring up the footer.
bool EditProfileDesktop::dirty() const
{
    return nicknameText() != baselineNickname_ || bioText() != baselineBio_;
}

void EditProfileDesktop::sync()
{
    const std::optional<User> user = signedInUser(scope_);
    QString shown = nicknameText();
    // An emptied field still shows who the user is: the label falls back to the account's
    // nickname, then to the username. Only when these are empty too, or nobody is signed in, do
    // the "unset" text and the "?" avatar appear.
    if (shown.isEmpty() && user) shown = user->nickname.isEmpty() ? user->username : user->nickname;
    name_->setText(shown.isEmpty() ? appL10n().profileNicknameUnset() : shown);
    kitTint(name_, shown.isEmpty() ? KitRoles::textTertiary : KitRoles::textPrimary);
    // A freshly uploaded picture wins over the account's url, so it shows before the restored auth
    // state carries it.
    const QString url = pendingAvatar_ ? *pendingAvatar_ : user ? user->avatarUrl : QString();
    picker_->setAvatar(shown.isEmpty() ? QStringLiteral("?") : shown, url);
    picker_->setUploading(uploading_);
    footer_->setVisible(dirty());
    save_->setLoading(saving_);
}

// An empty nickname leaves the field and its baseline alone, so the username fallback survives a
// profile without one. For the tagline an empty string is a real value; only nullopt means leave
// it.
void EditProfileDesktop::setFields(const QString& nickname, const std::optional<QString>& bio)
{
    if (!nickname.isEmpty()) {
        // The baseline goes first: setting the text runs sync() through textChanged, which would
        // otherwise compare the new text with the old baseline and flash the footer.
        baselineNickname_ = nickname;
        setRowText(nickname_, nickname);
    }
    if (bio) {
        baselineBio_ = *bio;
        setRowText(bio_, *bio);
    }
    sync();
}

Task<void> EditProfileDesktop::loadProfile()
{
    QPointer<EditProfileDesktop> self(this);
    // The flag is shared rather than reached through the page, so it can still be set at the end
    // when the page was closed during the fetch.
    std::shared_ptr<bool> done = loadDone_;
    std::shared_ptr<ProfileRepository> repository = scope_.read(profileRepositoryProvider);
    try {
        Task<Json> fetching = repository->fetchMe();
        const Json me = co_await std::move(fetching);
        if (self) self->setFields(sanitizeDisplayName(wire::text(me, "nickname")), wire::text(me, "bio"));
    } catch (const std::exception& e) {
        kEditProfileLog.w(std::string("own profile not loaded: ") + e.what());
    }
    *done = true;
}

// Call it after restoreAuth(), so the views that reload find the new identity. Signed out, the id
// is empty and only the chat list is loaded again.
void EditProfileDesktop::refreshIdentityCaches(ProviderContainer& scope)
{
    const QString id = scope.read(authUserIdProvider);
    if (!id.isEmpty()) {
        // The cache first: a profile shown now is read again at once, and must not come back
        // from the cache's still fresh copy.
        scope.read(userCacheProvider)->invalidate(id);
        scope.invalidate(userProfileProvider(id));
        scope.invalidate(userPeerProvider(id));
    }
    scope.read(chatListProvider.notifier)->load();
}

Task<void> EditProfileDesktop::save()
{
    const AppLocalizations& l = appL10n();
    if (saving_) co_return;
    // Both texts are taken before the first await. These are what gets sent and what becomes the
    // baseline, so anything typed during the save still counts as unsaved afterwards.
    const QString nickname = nicknameText();
    const QString bio = bioText();
    if (nickname.isEmpty()) {
        showAppSnack(this, l.profileNicknameEmpty(), AppSnackType::warning);
        co_return;
    }
    QPointer<EditProfileDesktop> self(this);
    // After an await the page may be gone and scope_ with it, so the container is reached through
    // this local pointer; it has to outlive the request, not just the page.
    ProviderContainer* scope = &scope_;
    saving_ = true;
    sync();
    bool failed = false;
    try {
        Task<void> updating = scope->read(profileRepositoryProvider)->updateMe({.nickname = nickname, .bio = bio});
        co_await std::move(updating);
        Task<void> restoring = scope->read(authProvider.notifier)->restoreAuth();
        co_await std::move(restoring);
        // Runs before the self check on purpose: the update has gone through, so other views need
        // it even when the page has closed.
        refreshIdentityCaches(*scope);
        if (!self) co_return;
        baselineNickname_ = nickname;
        baselineBio_ = bio;
        showAppSnack(this, l.commonSaved(), AppSnackType::success);
    } catch (const std::exception& e) {
        kEditProfileLog.w(std::string("profile not saved: ") + e.what());
        // A throw from the update or the auth restore skips the baselines, so the edits stay dirty
        // and the footer stays up for another try.
        failed = true;
    }
    if (!self) co_return;
    if (failed) showAppSnack(this, l.profileSaveFailed(), AppSnackType::error);
    saving_ = false;
    sync();
}

Task<void> EditProfileDesktop::pickAndUploadAvatar()
{
    if (uploading_) co_return;
    QPointer<EditProfileDesktop> self(this);
    ProviderContainer* scope = &scope_;
    std::exception_ptr failure;
    try {
        // The callback, not this function, turns the spinner on, so the page does not look busy
        // before the flow reports that it has begun. It holds the QPointer because the page may
        // close meanwhile.
        Task<std::optional<QString>> picking = pickCropUploadAvatar(this, scope, [self] {
            if (!self) return;
            self->uploading_ = true;
            self->sync();
        });
        const std::optional<QString> url = co_await std::move(picking);
        // No url means nothing to store; the code falls through to the end, which clears the
        // uploading state without a message.
        if (url) {
            if (self) {
                self->pendingAvatar_ = *url;
                self->sync();
            }
            Task<void> updating = scope->read(profileRepositoryProvider)->updateMe({.avatarUrl = *url});
            co_await std::move(updating);
            Task<void> restoring = scope->read(authProvider.notifier)->restoreAuth();
            co_await std::move(restoring);
            refreshIdentityCaches(*scope);
            if (self) {
                showAppSnack(self, appL10n().profileAvatarUpdated(), AppSnackType::success);
            }
        }
    } catch (...) {
        // Keeps the exception so that success, cancel and failure share one ending, with a single
        // check that the page still exists.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // Drops the preview, so sync() goes back to the picture in the auth state.
        pendingAvatar_.reset();
        showAppSnack(this, appL10n().profileAvatarUpdateFailed(humanError(failure)), AppSnackType::error);
    }
    uploading_ = false;
    sync();
}

void EditProfileDesktop::openContactCard()
{
    // The lambda captures nothing and gets its values as arguments: parameters are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement.
    fireAndForget("settings.profile.card", [](QWidget* c, QWidget* p, QString title) -> Task<void> {
        Task<QVariant> pushed = pushModalSubPage(c, p, std::move(title), DesktopModalSize::compact);
        co_await std::move(pushed);
    }(this, new MyQrPage(scope_), appL10n().meMyQrCode()));
}
