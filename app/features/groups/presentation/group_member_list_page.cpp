/*
 * Shows a group's members as a searchable column of rows that open profiles. All drawing goes
 * through rebuild(), which runs from the constructor, on each edit of the search field, when the
 * conversation details change and after peer records arrive. It drops the old list and builds a
 * loading view, a centred message or a scroll area of rows from the current provider values and
 * query_, then brings title_ and shownNames_ into line. It also calls watchPeers(), so members who
 * join later are watched as well.
 */
#include "app/features/groups/presentation/group_member_list_page.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/providers/user_cache.h"
#include "app/core/shell/profile_doors.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/tap_tolerant_region.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/groups/presentation/group_page_support.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// What one row needs, worked out before any widget exists so that the search can run first.
// rebuild() fills it by position, so the field order matters: shownName starts empty and is set
// once profileName is known.
struct MemberListEntry {
    ConversationParticipant participant;
    QString shownName;
    QString profileName;
    QString avatarUrl;
    bool agent = false;
};

QWidget* memberListRowFor(ProviderContainer& scope, const MemberListEntry& e, QWidget* parent)
{
    auto* row = new GroupCard(parent, PaletteRole::surface, 0);
    row->setObjectName(QStringLiteral("member-row-") + e.participant.userId);
    row->setAccessibleName(e.shownName);
    row->setAccessibleDescription(appL10n().contactsViewProfile());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(0);
    // An empty shown name becomes "?" for the avatar only; the text label stays empty. The gone
    // state is read here and not watched, so a change to it shows at the next rebuild.
    layout->addWidget(new UnifiedAvatar(scope, {.name = e.shownName.isEmpty() ? QStringLiteral("?") : e.shownName, .agent = e.agent,
                                                .size = 44, .avatarUrl = e.avatarUrl,
                                                .gone = scope.read(userGoneProvider(e.participant.userId)),
                                                .toneKey = e.participant.userId},
                                       row));
    layout->addSpacing(16);
    auto* name = new GroupTextLabel(e.shownName, AppTextStyles::bodyLarge(), PaletteRole::textPrimary, row);
    // Stretch 1 gives the name all the spare width, which pushes the badge and role label to the
    // right edge.
    layout->addWidget(name, 1);
    if (e.agent) {
        layout->addSpacing(8);
        layout->addWidget(new AgentBadge(appL10n().agentKindGeneric(), row));
    }
    // Ordinary members have no label, so neither the gap nor the text is added for them.
    if (const std::optional<QString> label = groupRoleLabel(e.participant.role)) {
        layout->addSpacing(8);
        auto* role = new GroupTextLabel(*label, AppTextStyles::bodySmall(), groupRoleColour(e.participant.role), row);
        QFont f = role->font();
        f.setWeight(QFont::Medium);
        role->setFont(f);
        layout->addWidget(role);
    }
    return row;
}

// A member's row opens their profile as a further page of the sheet.
QWidget* openableMemberRow(ProviderContainer& scope, const MemberListEntry& e, QWidget* parent)
{
    QWidget* row = memberListRowFor(scope, e, nullptr);
    QPointer<QWidget> page(parent);
    ProviderContainer* s = &scope;
    // Copied because e refers to an entry in rebuild()'s local list, which is gone long before
    // anyone taps. The QPointer above serves the same end for the row container, which the next
    // rebuild deletes.
    const QString userId = e.participant.userId;
    auto* tap = new TapTolerantRegion(row, [s, page, userId] {
        const ProfileDoors doors = s->read(profileDoorsProvider);
        if (page && doors.openProfile) fireAndForget("groups.member.profile", doors.openProfile(page, userId, ProfileOpening::subPage));
    }, parent);
    tap->setCursor(Qt::PointingHandCursor);
    return tap;
}

} // namespace

GroupMemberListPage::GroupMemberListPage(ProviderContainer& scope, QString chatId, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId))
{
    setObjectName(QStringLiteral("group-member-list"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("member-search"));
    search_->setPlaceholderText(appL10n().chatGroupMemberSearchHint());
    search_->setClearButtonEnabled(true);
    column->addWidget(search_);
    // The list gets its own holder below the search field, so a rebuild replaces only the holder's
    // content and the field keeps its text and focus while the user types.
    auto* holder = new QWidget(this);
    listColumn_ = new QVBoxLayout(holder);
    listColumn_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(holder, 1);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Trimmed, so a query of nothing but spaces counts as an empty one.
        query_ = text.trimmed();
        rebuild();
    });
    // Uses chatId_, since the chatId parameter was moved from in the initialiser list.
    subs_.push_back(scope_.listen(conversationDetailsProvider(chatId_), [this](const AsyncValue<ConversationDetails>&) { rebuild(); }, false));
    rebuild();
}

QString GroupMemberListPage::placeholderText() const { return placeholder_ ? placeholder_->text() : QString(); }

// The constructor's rebuild() may run before the page sits in a sheet, when there is no controller
// to take the title. Setting title_ again on show covers that case.
void GroupMemberListPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (ModalChromeController* chrome = DesktopModalScope::controllerOf(this)) chrome->setTitle(title_);
}

// Runs on every rebuild but subscribes once per user id: with A and B watched, a list of A, B and
// C adds only C. Subscriptions stay until the page is destroyed, even for members who have left.
void GroupMemberListPage::watchPeers(const QList<ConversationParticipant>& participants)
{
    for (const ConversationParticipant& p : participants) {
        if (peerSubs_.count(p.userId)) continue;
        // One rebuild is posted at a time, so records that arrive before it runs draw once.
        peerSubs_.emplace(p.userId, scope_.listen(userPeerProvider(p.userId), [this](const AsyncValue<SessionPeer>&) {
                              if (rebuildPosted_) return;
                              rebuildPosted_ = true;
                              // Passing this as the context cancels the call if the page is
                              // destroyed first. The flag is cleared before rebuild(), so a record
                              // that arrives during the rebuild can post another one.
                              QTimer::singleShot(0, this, [this] {
                                  rebuildPosted_ = false;
                                  rebuild();
                              });
                          }, false));
    }
}

void GroupMemberListPage::rebuild()
{
    // Deleted later, not at once, because the call may come from an event still being handled
    // inside the old list. placeholder_ is either null or the same widget as list_, so it is only
    // reset and must not be deleted separately.
    if (list_) list_->deleteLater();
    list_ = nullptr;
    placeholder_ = nullptr;
    shownNames_.clear();
    const AsyncValue<ConversationDetails> fetched = scope_.read(conversationDetailsProvider(chatId_));
    std::optional<ConversationDetails> d = fetched.value();
    // Cached details stand in while the fetch is loading or has failed, so the error text and the
    // loading view appear only when neither source has details.
    if (!d) d = scope_.read(conversationDetailsCacheProvider)->get(chatId_);
    int total = 0;
    if (!d) {
        if (fetched.hasError()) {
            placeholder_ = new GroupTextLabel(appL10n().chatLoadFailedWithError(humanError(fetched.error())), AppTextStyles::bodyMedium(),
                                              PaletteRole::textSecondary, this);
            placeholder_->setAlignment(Qt::AlignCenter);
            list_ = placeholder_;
        } else {
            list_ = new AppLoadingView(24, this);
        }
    } else {
        // Counts the whole group, not the matches: with 12 members and 3 hits the title still says
        // 12. It stays 0 while there are no details.
        total = int(d->participants.size());
        const QList<ConversationParticipant> sorted = sortParticipantsByRole(d->participants);
        // Watching comes with the reads below, so a name still missing in this pass is filled in
        // by the rebuild its record triggers.
        watchPeers(sorted);
        QList<MemberListEntry> entries;
        QList<MemberSearchEntry> search;
        for (const ConversationParticipant& p : sorted) {
            const AsyncValue<SessionPeer> peer = scope_.read(userPeerProvider(p.userId));
            const SessionPeer* record = peer.valueOrNull();
            MemberListEntry e{p, QString(), record ? record->name : QString(), record ? record->avatarUrl : QString(),
                              record && record->type == QStringLiteral("agent")};
            e.shownName = memberShownName(p.groupNickname, e.profileName);
            entries.append(e);
            // entries and search must grow in step, because the filter returns positions: kept =
            // {0, 2} draws entries[0] and entries[2]. Both names go in, so the filter sees the
            // profile name behind a group nickname.
            search.append({e.shownName, e.profileName});
        }
        const QList<int> kept = filterMemberEntries(search, query_);
        if (kept.isEmpty()) {
            placeholder_ = new GroupTextLabel(appL10n().contactsNoMatch(), AppTextStyles::bodyMedium(), PaletteRole::textTertiary, this);
            placeholder_->setAlignment(Qt::AlignCenter);
            list_ = placeholder_;
        } else {
            auto* scroll = new QScrollArea(this);
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            auto* rows = new QWidget(scroll);
            auto* rowsColumn = new QVBoxLayout(rows);
            rowsColumn->setContentsMargins(0, 0, 0, 0);
            rowsColumn->setSpacing(0);
            for (int i = 0; i < kept.size(); ++i) {
                // 76 is the row's left margin of 16, the avatar's 44 and the gap of 16, so the
                // line starts under the name. Change it together with memberListRowFor().
                if (i > 0) rowsColumn->addWidget(new PanelRowDivider(76, rows));
                rowsColumn->addWidget(openableMemberRow(scope_, entries[kept[i]], rows));
                shownNames_.append(entries[kept[i]].shownName);
            }
            // Takes up the spare height, so a short result stays at the top instead of spreading
            // its rows over the page.
            rowsColumn->addStretch();
            // Called after the layout is in place, as QScrollArea requires; the scroll area then
            // owns the rows, and deleting list_ removes them all.
            scroll->setWidget(rows);
            list_ = scroll;
        }
    }
    listColumn_->addWidget(list_);
    title_ = appL10n().chatGroupMembersCount(total);
    if (ModalChromeController* chrome = DesktopModalScope::controllerOf(this)) chrome->setTitle(title_);
}
