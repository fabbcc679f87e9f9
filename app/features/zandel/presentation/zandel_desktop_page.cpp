/*
 * Builds the frame of the tab once, in the constructor, and fills it with cards on each rebuild.
 * Changes of the entries or the saved order, and a width that fits another number of tile columns,
 * queue a rebuild, which reads both providers and replaces the whole grid. User actions do not
 * touch the cards: removing, closing and swapping go to the notifiers and come back through the
 * subscriptions. Opening an app or a chat runs as a detached task.
 */
#include "app/features/zandel/presentation/zandel_desktop_page.h"

#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/router_view.h"
#include "app/core/utils/list_swap.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/reorderable_card_grid.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/education_block.h"
#include "app/core/widgets/shared/feed_help_overlay.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/zandel/logic/zandel_desktop_order.h"
#include "app/features/zandel/presentation/zandel_agent_group_card.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QHBoxLayout>
#include <QMetaObject>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr Logger pageLog{"zandel.page"};
constexpr int kIntroMaxWidth = 440;
constexpr int kBodyMargin = 24;

// Used twice: for the empty page, and with no parent for the help overlay.
QWidget* zandelIntro(QWidget* parent)
{
    auto* intro = new ZandelEducation(parent);
    intro->setObjectName(QStringLiteral("zandel-intro"));
    // Its height follows the width it gets: capped at a hint taken at another width, the
    // wrapped texts would slide up over the illustration.
    intro->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return intro;
}

} // namespace

ZandelDesktopPage::ZandelDesktopPage(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("zandel-page"));
    const AppLocalizations& l = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* trailing = new QWidget(this);
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    ProviderContainer* s = &scope_;
    // The handler captures the container's address, so the container must outlive the button.
    closeAll_ = AppButton::ghost(l.zandelCloseAll(), [s] { s->read(zandelEntriesControllerProvider.notifier)->closeAllRunning(); },
                                 {.neutral = true, .size = AppButtonSize::small});
    closeAll_->setObjectName(QStringLiteral("zandel-close-all"));
    closeAll_->setParent(trailing);
    // Stays hidden until rebuildNow() finds a running app.
    closeAll_->hide();
    row->addWidget(closeAll_);
    help_ = new QuietLink(kitIcon(KitIcon::info), l.zandelHelpExpand(), [this] {
        // A new introduction for each click, since the page's own one stays in its layout.
        fireAndForget("zandel.help", showFeedHelpOverlay(this, zandelIntro(nullptr)));
    }, trailing);
    help_->setObjectName(QStringLiteral("zandel-help"));
    row->addWidget(help_);
    column->addWidget(new DesktopFeedHeader(l.zandelTitle(), trailing, this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    auto* body = new QWidget(scroll_);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(kBodyMargin, kBodyMargin, kBodyMargin, kBodyMargin);
    bodyColumn->setSpacing(0);
    // Centred between stretches rather than by alignment, so its height is asked at its own width.
    intro_ = new QWidget(body);
    auto* introRow = new QHBoxLayout(intro_);
    introRow->setContentsMargins(0, 0, 0, 0);
    QWidget* education = zandelIntro(intro_);
    education->setMaximumWidth(kIntroMaxWidth);
    introRow->addStretch(1);
    // With a stretch of 100 against 1 and 1 the text takes nearly the whole row until it reaches
    // its maximum; the rest is then split evenly. A row 840 wide gives 440 with 200 on either
    // side.
    introRow->addWidget(education, 100);
    introRow->addStretch(1);
    bodyColumn->addWidget(intro_);
    gridSlot_ = new QWidget(body);
    gridSlot_->setObjectName(QStringLiteral("zandel-cards"));
    auto* slotColumn = new QVBoxLayout(gridSlot_);
    slotColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->addWidget(gridSlot_);
    bodyColumn->addStretch(1);
    scroll_->setWidget(body);
    column->addWidget(scroll_, 1);

    subs_.push_back(scope_.listen(zandelEntriesControllerProvider, [this](const ZandelEntriesState&) { scheduleRebuild(); }));
    subs_.push_back(scope_.listen(zandelDesktopOrderProvider, [this](const QStringList&) { scheduleRebuild(); }));
    // The first build is immediate, so the page has content from the start. The viewport may not
    // have its final width yet; if the column count turns out different, resizeEvent() queues
    // another build.
    rebuildNow();
}

ZandelDesktopPage::~ZandelDesktopPage() = default;

bool ZandelDesktopPage::showsIntro() const
{
    // isHidden() tells the page's own choice, while isVisible() would also be false whenever the
    // page itself is not on screen.
    return !intro_->isHidden();
}

double ZandelDesktopPage::bodyWidth() const
{
    // The viewport rather than the page, so the space of a vertical scroll bar is already taken
    // off.
    return scroll_->viewport()->width();
}

// Joins several changes into one rebuild: a change of entries and of order in the same turn of the
// event loop builds the cards once. Queuing also lets a tile's or menu's handler return before its
// card is replaced, and Qt drops the call if the page is destroyed first.
void ZandelDesktopPage::scheduleRebuild()
{
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuildNow(); }, Qt::QueuedConnection);
}

void ZandelDesktopPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Cards have a fixed width for their column count, so resizing within the same count needs no
    // rebuild.
    if (zandelMaxTileColumns(bodyWidth()) != columns_) scheduleRebuild();
}

void ZandelDesktopPage::rebuildNow()
{
    // Cleared before the state is read, so a change that arrives during the rebuild queues another
    // one.
    rebuildQueued_ = false;
    const ZandelEntriesState state = scope_.read(zandelEntriesControllerProvider);
    const QList<ZandelAgentGroup> groups = groupZandelByAgent(zandelListedEntries(state), scope_.read(zandelDesktopOrderProvider));
    closeAll_->setVisible(!state.warmHosts.isEmpty());
    // The introduction and the grid exclude each other: exactly one of them is set visible.
    intro_->setVisible(groups.isEmpty());
    gridSlot_->setVisible(!groups.isEmpty());
    columns_ = zandelMaxTileColumns(bodyWidth());

    // Pointers handed out earlier by cards() or grid() are stale after this, as the old grid is
    // deleted below.
    ownerIds_.clear();
    cards_.clear();
    QList<QWidget*> cards;
    ProviderContainer* s = &scope_;
    QPointer<ZandelDesktopPage> self(this);
    for (const ZandelAgentGroup& group : groups) {
        const bool owned = !group.ownerAgentId.isEmpty();
        // Only owned cards are listed, and the one without owner comes last, so an index into
        // ownerIds_ is also the index of that card in the grid.
        if (owned) ownerIds_.append(group.ownerAgentId);
        ZandelAgentGroupCardOptions options{.group = group, .columns = columns_, .warmHosts = state.warmHosts};
        options.onOpen = [this](const ZandelEntry& entry) { openEntry(entry); };
        options.onRemove = [s](const ZandelEntry& entry) { s->read(zandelEntriesControllerProvider.notifier)->remove(entry); };
        // The chat task may outlast the page, so it gets a guarded pointer and the container, not
        // a bare "this".
        if (owned)
            options.onOpenChat = [self, s](const QString& owner) { fireAndForget("zandel.openChat", openAgentChat(self, s, owner)); };
        auto* card = new ZandelAgentGroupCard(scope_, std::move(options));
        cards_.append(card);
        cards.append(card);
    }
    // A new grid each time: the kit's grid is built from its cards and reports swaps.
    auto* grid = new ReorderableCardGrid({.cards = cards,
                                          .onSwap = [this](int from, int to) { swapCards(from, to); },
                                          .spacing = ZandelTabLook::kCardGap,
                                          .runSpacing = ZandelTabLook::kCardGap},
                                         gridSlot_);
    grid->setObjectName(QStringLiteral("zandel-grid"));
    if (grid_) {
        // deleteLater() leaves the old grid in place until the event loop runs; hidden, it takes
        // no room in the layout beside the new one.
        grid_->hide();
        grid_->deleteLater();
    }
    grid_ = grid;
    gridSlot_->layout()->addWidget(grid);
    grid->show();
    // Both layouts are applied now, the outer one first so that the grid has its size when it
    // places its cards, instead of on a later layout event.
    gridSlot_->layout()->activate();
    grid->layout()->activate();
}

void ZandelDesktopPage::swapCards(int from, int to)
{
    // The card without owner stands last and outside the saved order.
    if (from >= ownerIds_.size() || to >= ownerIds_.size()) return;
    const QStringList swapped = swappedInList(ownerIds_, from, to);
    // A result that still shares its data with ownerIds_ counts as unchanged and is not saved.
    // Otherwise setOrder() publishes the new list, and the subscription on the order rebuilds the
    // cards in their new places.
    if (swapped.isSharedWith(ownerIds_)) return;
    scope_.read(zandelDesktopOrderProvider.notifier)->setOrder(swapped);
}

void ZandelDesktopPage::openEntry(const ZandelEntry& entry)
{
    fireAndForget("zandel.open", openMarkdownLink(this, entry.lastUrl, {.title = entry.name}));
}

// Static, with its arguments by value, because the coroutine may resume after the page is gone:
// the copies live in its frame, and `self` must be tested after the co_await before each use. The
// container has to outlive the task.
Task<void> ZandelDesktopPage::openAgentChat(QPointer<ZandelDesktopPage> self, ProviderContainer* scope, QString ownerAgentId)
{
    DirectChat chat;
    try {
        chat = co_await resolveDirectChat(*scope, ownerAgentId);
    } catch (const std::exception& e) {
        pageLog.w("opening the agent's chat failed", e);
        // The failure is logged in any case, but the message needs a page to appear on.
        if (self) showAppSnack(self, appL10n().profileOpenChatFailed(), AppSnackType::error);
        co_return;
    }
    // Once the page is gone the task ends without navigating, so a late answer does not pull the
    // user out of another place.
    if (!self) co_return;
    const QString title = scope->read(chatListProvider.notifier)->conversationTitle(chat.sessionId);
    scope->read(appRouterProvider)->go(chatRoomLocation(chat.sessionId, true, false, title, chat.peerUserId));
}

void addZandelTabRoutes(RoutePages& pages, ProviderContainer& scope)
{
    // The page builder is called after this function has returned, so it keeps the container's
    // address; the container must outlive the routes.
    ProviderContainer* s = &scope;
    pages.page(app_paths::zandel, [s](const RouteState&, AppRouter&) -> QWidget* { return new ZandelDesktopPage(*s); });
}
