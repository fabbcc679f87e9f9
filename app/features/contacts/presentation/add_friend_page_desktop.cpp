/*
 * Keeps a search field at the top and rebuilds the area under it whenever the search state, the
 * sent requests or the signed-in user id changes. Typing goes through onSearchChanged, which holds
 * the search back on a timer; the answer returns through the provider listener to render, which
 * picks one widget for the area and swaps it in. render takes what it shows from the providers and
 * the field's text, so the listeners may call it in any order. A row without a pending request
 * leads on to openAddContact.
 */
#include "app/features/contacts/presentation/add_friend_page_desktop.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/contacts/logic/user_search_provider.h"
#include "app/features/contacts/presentation/add_contact_page.h"
#include "app/features/contacts/presentation/contacts_page_parts.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace {

// Three letters typed with gaps under 400 ms send one search, for the whole text, 400 ms after the
// last of them.
constexpr int64_t kSearchDebounceMs = 400;

QLabel* sentChip(QWidget* parent)
{
    auto* chip = new QLabel(appL10n().contactsRequestSentBadge(), parent);
    chip->setObjectName(QStringLiteral("add-friend-sent"));
    chip->setFont(AppTextStyles::labelSmall().font());
    const AppPalette& p = AppPaletteContext::palette(parent);
    // HexArgb keeps the alpha of the palette colours, which the default name() would drop. The
    // colours are fixed in the style sheet when the chip is made.
    chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 2px 10px; }")
                            .arg(KitRoles::mutedFill(p).name(QColor::HexArgb), KitRoles::textSecondary(p).name(QColor::HexArgb)));
    return chip;
}

} // namespace

// The field and area_ must exist before the first render, which reads one and fills the other.
// That last call fills the area at once, without waiting for a provider to change.
AddFriendPageDesktop::AddFriendPageDesktop(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("add-friend-page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    search_ = new AppBarSearchField(appL10n().contactsSearchHint(), [this](const QString& text) { onSearchChanged(text); },
                                    /*autofocus=*/false, this);
    search_->field()->setObjectName(QStringLiteral("add-friend-search-desktop"));
    column->addWidget(search_);
    column->addWidget(new PanelRowDivider(0, this));
    area_ = new QVBoxLayout;
    area_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(area_, 1);

    subs_.push_back(scope_.listen(userSearchProvider, [this](const AsyncValue<SearchResultList>&) { render(); }));
    subs_.push_back(scope_.listen(sentFriendRequestsProvider, [this](const PendingUserIds&) { render(); }));
    subs_.push_back(scope_.listen(authUserIdProvider, [this](const QString&) { render(); }));
    render();
}

// Only the first show asks for the focus; a page hidden and shown again leaves it where it is.
void AddFriendPageDesktop::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (focusAsked_) return;
    focusAsked_ = true;
    // Once laid out, and once more after the next frame, when the sheet has settled.
    QPointer<QLineEdit> field = search_->field();
    QTimer::singleShot(0, this, [field] {
        // The field can be gone when the first timer fires, as that one hangs on the page, hence
        // the check. The second timer has the field as its context, so Qt drops it along with the
        // field and it needs no check.
        if (!field) return;
        field->setFocus(Qt::OtherFocusReason);
        QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    });
}

void AddFriendPageDesktop::hideEvent(QHideEvent* event)
{
    // A closed sheet hides at once and goes later: a search still waiting is not sent. (A
    // minimised window's hide comes from the system and keeps it.)
    if (!event->spontaneous()) debounce_.cancel();
    QWidget::hideEvent(event);
}

void AddFriendPageDesktop::onSearchChanged(const QString& text)
{
    // Each keystroke restarts the wait; the page's death cancels it with the handle.
    ProviderContainer* scope = &scope_;
    // The callback holds the text by value and the scope by pointer but not the page, so it
    // touches no widget. The scope has to outlive the wait.
    debounce_ = Clock::current().schedule(kSearchDebounceMs, [scope, text] {
        fireAndForget("contacts.add_friend.search", scope->read(userSearchProvider.notifier)->search(text));
    });
    // Rendered without waiting for the search, since the choice also depends on the field's text:
    // clearing the field over finished results brings the prompt back at once.
    render();
}

// Picks what the result area shows. Loading comes first, so a new search shows the spinner and not
// the old results; then a value, which wins over an error; then the error. With neither value nor
// error the spinner shows too.
void AddFriendPageDesktop::render()
{
    const AppLocalizations& l = appL10n();
    const AsyncValue<SearchResultList> state = scope_.read(userSearchProvider);
    QWidget* next = nullptr;
    if (const SearchResultList* results = state.isLoading() ? nullptr : state.valueOrNull()) {
        const QString self = scope_.read(authUserIdProvider);
        SearchResultList shown;
        // The user's own entry is left out, so a search that matches nobody else reads as having
        // no results.
        for (const SearchResult& r : *results)
            if (r.id != self) shown.push_back(r);
        // The empty field is tested before the results because the state can still hold those of
        // the previous text.
        if (search_->field()->text().isEmpty()) next = contactsHint(l.contactsSearchPrompt(), this);
        else if (shown.isEmpty()) next = contactsHint(l.contactsSearchNoResults(), this);
        else next = buildResults(shown, scope_.read(sentFriendRequestsProvider));
    } else if (state.hasError()) {
        next = contactsHint(l.contactsSearchFailed(), this);
    } else {
        next = new AppLoadingView(24, this);
    }
    replaceInSlot(area_, result_, next, 1);
}

QWidget* AddFriendPageDesktop::buildResults(const QList<SearchResult>& shown, const QStringList& pending)
{
    QList<QWidget*> rows;
    for (const SearchResult& r : shown) rows << buildRow(r, pending.contains(r.id));
    return contactsRowList(rows, QStringLiteral("add-friend-results"), this);
}

// Builds one result with two ways to the same place: the button and a tap on the row both call
// openAddContact. With a pending request the chip stands in for the button and the row gets no tap
// handler.
QWidget* AddFriendPageDesktop::buildRow(const SearchResult& result, bool sent)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 8, 16, 8);
    row->addWidget(personRowLead(scope_, {.name = result.nickname, .avatarUrl = result.avatarUrl, .agent = result.isAgent(),
                                          .toneKey = result.id},
                                 QString(), content),
                   1);
    // Copied because the handlers outlive the result, which belongs to a list local to render.
    const QString id = result.id;
    if (sent) row->addWidget(sentChip(content), 0, Qt::AlignVCenter);
    else {
        auto* add = AppButton::primary(appL10n().chatAddMemberAction(), [this, id] { openAddContact(id); },
                                       {.size = AppButtonSize::small, .fullWidth = false});
        add->setObjectName(QStringLiteral("add-friend-add"));
        row->addWidget(add, 0, Qt::AlignVCenter);
    }
    DesktopRowInkOptions tap;
    if (!sent) tap.onTap = [this, id] { openAddContact(id); };
    auto* ink = new DesktopRowInk(content, tap);
    ink->setObjectName(QStringLiteral("add-friend-row-") + id);
    ink->setEnabled(!sent);
    ink->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return ink;
}

void AddFriendPageDesktop::openAddContact(const QString& userId)
{
    // The lambda captures nothing and takes the task as a parameter, so the task lives in the
    // coroutine's own frame and not in the closure, which is gone at the end of this statement.
    // The result of the sub-page is dropped.
    fireAndForget("contacts.add_friend.open",
                  [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(
                      pushModalSubPage(this, new AddContactPage(scope_, userId), appL10n().contactsAddContactTitle())));
}
