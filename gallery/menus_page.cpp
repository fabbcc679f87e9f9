/*
 * Builds the page that shows sheets, menus, headers, settings rows, search fields and a config
 * form, with handlers that mostly just print an event line. The constructor calls one builder per
 * card and stacks the cards in three columns. Sheets and menus are started through fireAndForget,
 * and small coroutines wait for some of them to close and print the outcome. Rows that hold a
 * value keep it in the page (effort_, heartbeat_, muted_), and the settings panel is rebuilt from
 * those members after each change. Whenever clickable things appear or move, reportPlaces is run
 * again so that the printed positions stay current.
 */
#include "gallery/menus_page.h"

#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/desktop/frosted_app_bar.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/anchored_menu_button.h"
#include "app/core/widgets/shared/app_action_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/manage_config_renderer.h"
#include "app/core/widgets/shared/moderation_actions.h"
#include "app/core/widgets/shared/mute_switch_tile.h"
#include "gallery/gallery_window.h"
#include "platform/async/fire_and_forget.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Adds the word that sets events apart from "at" and "ready" lines: "menu Reply" comes out as
// "[gallery] event menu Reply".
void menusReport(const QString& line)
{
    GalleryWindow::report("event " + line);
}

// Sets the object name prefix that GalleryWindow::reportPlaces looks for, and returns the widget
// with its own type so that the call can wrap a "new" in place. The name "menu" is later printed
// as "at menu x y".
template <typename W> W* menusNamed(W* w, const QString& name)
{
    w->setObjectName(QStringLiteral("gallery.") + name);
    return w;
}

// The label is made without a parent; whichever layout or control receives it has to take it over.
QLabel* menusText(const QString& s, const AppTextStyle& style, KitRole role = KitRoles::textPrimary, int weight = 0)
{
    auto* label = new QLabel(s);
    label->setFont(kitFont(style, weight));
    kitTint(label, role);
    return label;
}

// The colour is read from the context widget because the new card has no parent yet. It is read
// once, so a card does not follow a later theme change; showPage rebuilds the whole page for that.
QWidget* menusSection(const QWidget* context, const QString& title, QWidget* body)
{
    auto* card = new QWidget;
    // Without this a plain child widget does not paint its Window colour, and the surface colour
    // set below would not show.
    card->setAutoFillBackground(true);
    QPalette pal = card->palette();
    pal.setColor(QPalette::Window, KitRoles::surface(AppPaletteContext::palette(context)));
    card->setPalette(pal);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    column->addWidget(menusText(title, AppTextStyles::bodyLarge(), KitRoles::textPrimary, 600));
    column->addWidget(body);
    return card;
}

// A page shown in a sheet: it can push an inner page and show a snack inside the sheet.
QWidget* menusSheetPage(GalleryWindow* window, int depth)
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(menusText(depth == 0 ? "The sheet's first page." : QString("Inner page %1.").arg(depth), AppTextStyles::bodyMedium()));
    // The next page is built inside the click handler, so the recursion goes one level per click
    // and not on its own. Pages below the first share the name sheetPushInner.
    auto* push = menusNamed(AppButton::primary("Push inner page", [window, page, depth] {
        fireAndForget("gallery.subpage", [](Task<QVariant> t) -> Task<void> {
            // The task comes in as a parameter, not a capture: parameters are kept in the
            // coroutine's frame, while the lambda object itself is gone once the statement ends.
            // An invalid QVariant is printed as "none".
            const QVariant v = co_await std::move(t);
            menusReport(QStringLiteral("subpage closed %1").arg(v.isValid() ? v.toString() : "none"));
        }(pushModalSubPage(page, menusSheetPage(window, depth + 1), QString("Inner page %1").arg(depth + 1))));
        // Reads the places on a later event loop pass, after the click handler has returned and
        // the pushed page can have been laid out.
        QTimer::singleShot(0, window, [window] { window->reportPlaces(); });
    }, {.size = AppButtonSize::medium}), depth == 0 ? "sheetPush" : "sheetPushInner");
    column->addWidget(push, 0, Qt::AlignLeft);
    column->addWidget(AppButton::neutral("Snack here", [page] { showAppSnack(page, "Saved inside the sheet", AppSnackType::success); }), 0,
                      Qt::AlignLeft);
    column->addWidget(AppButton::neutral("Done", [page] { popModalResult(page, "done"); }), 0, Qt::AlignLeft);
    column->addStretch(1);
    return page;
}

} // namespace

// The parent and window_ are set before the builders run, since those create children of this page
// and keep window_ for their handlers. GalleryWindow's scroll area takes the page over afterwards.
MenusPage::MenusPage(GalleryWindow* window) : window_(window)
{
    setParent(window);
    setObjectName("menusPage");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(12);
    // A braced list is evaluated from left to right, so the cards are built in the order written
    // here.
    const QList<QList<QWidget*>> columns{
        {menusSection(window, "Sheets", sheets()), menusSection(window, "Menus", menus()),
         menusSection(window, "Rows and tiles", rows())},
        {menusSection(window, "Headers and app bars", headers()), menusSection(window, "Settings panel", panel())},
        {menusSection(window, "Search fields", search()), menusSection(window, "Config form", configForm())},
    };
    // Each column is a layout of its own rather than a set of grid rows, so a tall card does not
    // push down its neighbours in other columns. The stretch at the end keeps the cards at the
    // top, and equal column stretch shares the width.
    for (int c = 0; c < columns.size(); ++c) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(12);
        for (QWidget* card : columns[c]) stack->addWidget(card);
        stack->addStretch(1);
        grid->addLayout(stack, 0, c);
        grid->setColumnStretch(c, 1);
    }
}

// Adds one button per fixed modal size and one for a sheet with adaptive height. Only the fixed
// sizes print open and close events, and their names carry the size, as in gallery.sheet.compact.
QWidget* MenusPage::sheets()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    const std::pair<DesktopModalSize, const char*> sizes[] = {
        {DesktopModalSize::compact, "compact"}, {DesktopModalSize::standard, "standard"}, {DesktopModalSize::square, "square"}};
    for (auto [size, name] : sizes) {
        const QString label = QStringLiteral("Open %1 sheet").arg(name);
        // Size and name are copied into the handler, because the loop variables are gone by the
        // time of a click. The name becomes a QString here so that it can be joined to the title
        // and the event text.
        column->addWidget(menusNamed(AppButton::secondary(label, [this, size = size, name = QString(name)] {
            // The name travels as a second parameter for the same reason as the task: the
            // coroutine still needs it when the sheet closes, long after this statement. A sheet
            // closed with "done" prints "sheet compact closed done".
            fireAndForget("gallery.sheet", [](Task<QVariant> t, QString n) -> Task<void> {
                const QVariant v = co_await std::move(t);
                menusReport(QStringLiteral("sheet %1 closed %2").arg(n, v.isValid() ? v.toString() : "none"));
            }(pushAsModal(this, menusSheetPage(window_, 0), {.title = "A " + name + " sheet", .size = size}), name));
            // Printed without waiting for the sheet's result, so "open" does not depend on the
            // coroutine above finishing.
            menusReport("sheet " + name + " open");
            QTimer::singleShot(0, window_, [w = window_] { w->reportPlaces(); });
        }), QStringLiteral("sheet.%1").arg(name)), 0, Qt::AlignLeft);
    }
    column->addWidget(menusNamed(AppButton::secondary("Open adaptive sheet", [this] {
        // The result is awaited and dropped, so closing this sheet prints nothing.
        fireAndForget("gallery.sheet", [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushAsModal(
                                           this, menusText("A short page: the sheet is only as tall as it.", AppTextStyles::bodyMedium()),
                                           {.title = "Adaptive", .size = DesktopModalSize::compact, .adaptiveHeight = true})));
    }), "sheet.adaptive"), 0, Qt::AlignLeft);
    return body;
}

QWidget* MenusPage::menus()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    // The click handler needs the button it belongs to, which does not exist yet when the lambda
    // is written. The shared slot is filled right after the button is made, and the handler reads
    // it only at the click.
    auto holder = std::make_shared<QWidget*>(nullptr);
    auto* menuButton = menusNamed(AppButton::secondary("Open context menu", [this, holder] { openMenu(*holder); }), "menu");
    *holder = menuButton;
    column->addWidget(menuButton, 0, Qt::AlignLeft);
    column->addWidget(menusNamed(AppButton::secondary("Action sheet", [this] {
        QList<AppSheetAction> actions{{.label = "Save to files", .onTap = [] { menusReport("action save"); }},
                                      {.label = "Forward", .onTap = [] { menusReport("action forward"); }, .selected = true},
                                      {.label = "Delete", .onTap = [] { menusReport("action delete"); }, .destructive = true}};
        fireAndForget("gallery.actionSheet", showAppActionSheet(this, actions, QString("report.pdf")));
    }), "actionSheet"), 0, Qt::AlignLeft);
    column->addWidget(menusNamed(AppButton::secondary("Adaptive menu", [this] {
        QList<AppSheetAction> actions{{.label = "Save to files", .onTap = [] { menusReport("action save"); }},
                                      {.label = "Delete", .onTap = [] { menusReport("action delete"); }, .destructive = true}};
        fireAndForget("gallery.adaptive", showAdaptiveActionMenu(this, actions, QString("report.pdf")));
    }), "adaptiveMenu"), 0, Qt::AlignLeft);
    auto* region = new DesktopMenuRegion(menusText("Right-click this line for a menu region", AppTextStyles::bodyMedium(),
                                                   KitRoles::textSecondary),
                                         [] {
                                             // The region is given a function instead of a
                                             // finished list, so the items can be made when the
                                             // menu is asked for.
                                             return QList<ContextMenuItem>{{.label = "Built at the click",
                                                                            .onTap = [] { menusReport("menu region"); }}};
                                         });
    column->addWidget(menusNamed(region, "menuRegion"));
    // This flag stands in for a stored block list. The button's handler holds it, so a block set
    // in one sheet is still there when the sheet is opened again; rebuilding the page starts again
    // from false.
    auto blocked = std::make_shared<bool>(false);
    column->addWidget(menusNamed(AppButton::secondary("Report or block", [this, blocked] {
        // The ports are made anew at each click, but both block functions share the one flag, so
        // isBlocked answers with what setBlocked last stored.
        UserModerationPorts ports{.isBlocked = [blocked](const QString&) { return *blocked; },
                                  .setBlocked = [blocked](QString id, bool on) -> Task<void> {
                                      *blocked = on;
                                      // The bool is formatted as a number, so the line ends in 1
                                      // for a block and 0 for an unblock.
                                      menusReport(QStringLiteral("blocked %1 %2").arg(id).arg(on));
                                      // Makes the lambda a coroutine, which it must be to return a
                                      // Task<void> without building one by hand.
                                      co_return;
                                  },
                                  .openLink = [](const QUrl& url) { menusReport("report " + url.toString()); },
                                  .webOrigin = "https://example.test",
                                  .reporterId = QString("me"),
                                  .lang = "en"};
        fireAndForget("gallery.moderation", showUserModerationSheet(this, ports, "Ann", "u1"));
    }), "moderation"), 0, Qt::AlignLeft);
    return body;
}

// Opens the menu at the lower left corner of the given widget: the point (0, height) in its own
// coordinates, turned into a global one. The items cover a hint, a checked, a disabled and a
// destructive entry, as well as two dividers in a row and one at the end.
void MenusPage::openMenu(QWidget* from)
{
    QList<ContextMenuItem> items{
        {.label = "Message actions", .enabled = false, .isHint = true},
        ContextMenuItem::divider(),
        {.label = "Reply", .onTap = [] { menusReport("menu Reply"); }, .shortcut = "Ctrl+R"},
        {.label = "Copy", .onTap = [] { menusReport("menu Copy"); }, .shortcut = "Ctrl+C"},
        {.label = "Pinned", .onTap = [] { menusReport("menu Pinned"); }, .checked = true},
        {.label = "Forward (unavailable)", .onTap = [] { menusReport("menu Forward"); }, .enabled = false},
        ContextMenuItem::divider(),
        ContextMenuItem::divider(),
        {.label = "Delete", .onTap = [] { menusReport("menu Delete"); }, .destructive = true},
        ContextMenuItem::divider(),
    };
    // Waits in the background for the menu to go away, so openMenu can carry on and name the rows
    // while it is open.
    fireAndForget("gallery.menu", [](Task<void> t) -> Task<void> {
        co_await std::move(t);
        menusReport("menu closed");
    }(showDesktopContextMenu(from, from->mapToGlobal(QPointF(0, from->height())), items, {.alignLeft = true})));
    // Has to follow the call that shows the menu, because it looks up the menu that is open at
    // that moment.
    reportOpenMenu();
}

void MenusPage::reportOpenMenu()
{
    // The rows get their names before reportPlaces runs, as it goes by the name. Row 0 becomes
    // gallery.menuRow.0; the number is the index in menu->rows(). With no open menu there is
    // nothing to name.
    if (DesktopContextMenu* menu = openDesktopContextMenu(window_)) {
        for (int i = 0; i < menu->rows().size(); ++i) menu->rows()[i]->setObjectName(QStringLiteral("gallery.menuRow.%1").arg(i));
    }
    menusReport("menu open");
    QTimer::singleShot(0, window_, [w = window_] { w->reportPlaces(); });
}

QWidget* MenusPage::headers()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The two pages are passed as functions, so a fresh widget is made for each call and none
    // exists until it is wanted.
    auto* plus = menusNamed(new PlusActionsMenu({.createGroupPage = [] { return menusText("The group creation page.", AppTextStyles::bodyMedium()); },
                                                 .addFriendPage = [] { return menusText("The add-friend page.", AppTextStyles::bodyMedium()); }}),
                            "plus");
    column->addWidget(new DesktopColumnHeader("Chats", plus));
    column->addWidget(new DesktopFeedHeader("Moments", menusText("•••", AppTextStyles::bodyMedium(), KitRoles::textSecondary)));
    auto* bar = new FrostedAppBar({.title = menusText("Members", AppTextStyles::titleMedium(), KitRoles::textPrimary, 600),
                                   .leading = new AppBackButton({}, [] { menusReport("back"); }, "Back"),
                                   .actions = {new AppBarActionIcon({.onTap = [] { menusReport("bar icon"); }, .tooltip = "Add",
                                                                     .iconControl = menusText("+", AppTextStyles::titleLarge())}),
                                               new AppBarTextAction("Save", [] { menusReport("bar save"); }),
                                               new AppBarTextAction("Busy", [] {}, true)},
                                   .centerTitle = true});
    // The bar works out its own height from its contents, so this has to come after it is
    // constructed with its title and actions.
    bar->setFixedHeight(bar->preferredHeight());
    column->addWidget(bar);
    auto* card = new QWidget;
    auto* cardRow = new QVBoxLayout(card);
    auto* avatar = new QLabel("A");
    avatar->setFixedSize(36, 36);
    avatar->setAlignment(Qt::AlignCenter);
    auto* cardHeader = new DesktopAgentCardHeader(avatar, "Claude Code", "Idle · 2 tasks", menusText("⋯", AppTextStyles::bodyMedium()));
    // Forces the hover state, so that it can be seen without a pointer over the card.
    cardHeader->setHovered(true);
    cardRow->addWidget(cardHeader);
    column->addWidget(card);
    column->addWidget(menusNamed(new QuietLink({}, "Open the release notes", [] { menusReport("quiet link"); }), "quietLink"), 0,
                      Qt::AlignLeft);
    return body;
}

QWidget* MenusPage::configForm()
{
    // The sample goes beyond the plain cases: one option is the number 3 among strings, the input
    // has no value, the reset action carries a confirm text, and the last item has a type named
    // "gauge" that no other item uses.
    const QString sample = R"json({"sections":[
        {"title":"Behaviour","items":[
            {"type":"text","id":"model","label":"Model","value":"Large"},
            {"type":"toggle","id":"web","label":"Web access","value":true},
            {"type":"select","id":"tone","label":"Tone","options":["Friendly","Formal",3],"value":"Friendly","description":"How replies sound"},
            {"type":"slider","id":"temp","label":"Temperature","min":0,"max":1,"step":0.1,"value":0.4},
            {"type":"input","id":"name","label":"Display name","placeholder":"Name"}]},
        {"title":"Danger zone","items":[
            {"type":"action","id":"reset","label":"Reset memory","style":"danger","confirm":"Forget everything?"},
            {"type":"gauge","id":"g","label":"Future item"}]}]})json";
    return new ManageConfigRenderer(sample, [](QString id, Json v) -> Task<void> {
        // The value is printed as JSON text, so a string keeps its quotes: config tone "Formal".
        menusReport(QStringLiteral("config %1 %2").arg(id, QString::fromStdString(v.dump())));
        co_return;
    }, this);
}

// The host and its empty layout are made once and stay; rebuildPanel only swaps what is inside.
// Both must be in place before the first call, which reads the layout from panelHost_.
QWidget* MenusPage::panel()
{
    panelHost_ = new QWidget(this);
    auto* column = new QVBoxLayout(panelHost_);
    column->setContentsMargins(0, 0, 0, 0);
    rebuildPanel();
    return panelHost_;
}

// The owner's part: rows are rebuilt with the new value after every change.
void MenusPage::rebuildPanel()
{
    QLayout* column = panelHost_->layout();
    // takeAt(0) shifts the remaining items down and returns null when the layout is empty, which
    // ends the loop.
    while (QLayoutItem* old = column->takeAt(0)) {
        if (QWidget* w = old->widget()) {
            // Deletion waits for the event loop, so the old rows are hidden at once. Otherwise
            // they would stay on screen beside the new ones, and reportPlaces could list the same
            // name twice.
            w->hide();
            w->deleteLater();
        }
        // Taking an item out passes it to the caller, and deleting it does not delete the widget
        // it held.
        delete old;
    }
    // Each option is a stored value and its label. The empty value belongs to "Host default":
    // choosing it clears effort_, prints "panel effort default" and makes the rebuilt row muted.
    const QList<PanelPopupOption> efforts{{"low", "Low"}, {"", "Host default"}, {"high", "High"}};
    auto* popup = menusNamed(new PanelPopupRow({.label = "Reasoning effort", .options = efforts, .value = effort_,
                                                .muted = effort_.isEmpty(),
                                                .onChanged = [this](const QString& v) {
                                                    effort_ = v;
                                                    menusReport("panel effort " + (v.isEmpty() ? "default" : v));
                                                    // The rebuild waits until this callback has
                                                    // returned, because it hides and discards the very
                                                    // row that is calling. With the page as context, the
                                                    // timer is dropped if the page goes first.
                                                    QTimer::singleShot(0, this, [this] { rebuildPanel(); });
                                                }}),
                             "panelPopup");
    // Names the open menu's rows so that the drive can click them.
    popup->shell()->ink()->installEventFilter(this);
    auto* card = new PanelCard({
        new PanelInfoRow({.label = "Agent id", .value = "ag-71f2", .copyText = "ag-71f2", .monospace = true}),
        new PanelRowDivider(),
        new PanelInfoRow({.label = "Status", .value = "Online", .valueColor = QColor(0x6B, 0x8E, 0x5A)}),
        new PanelRowDivider(),
        menusNamed(new PanelToggleRow({.title = "Heartbeat", .subtitle = "Checks in every hour", .value = heartbeat_,
                                       .onChanged = [this](bool v) {
                                           // Stored before the rebuild is queued, since the new
                                           // row takes its value from heartbeat_.
                                           heartbeat_ = v;
                                           menusReport(QStringLiteral("panel heartbeat %1").arg(v ? "on" : "off"));
                                           QTimer::singleShot(0, this, [this] { rebuildPanel(); });
                                       }}),
                   "panelToggle"),
        new PanelRowDivider(),
        new PanelToggleRow({.title = "Syncing", .value = true, .onChanged = [](bool) { menusReport("panel busy tapped"); },
                            .busy = true}),
        new PanelRowDivider(),
        popup,
        new PanelRowDivider(),
        new PanelPopupRow({.label = "Character", .options = efforts, .value = "low", .disabled = true, .buttonWidth = 116}),
        new PanelRowDivider(),
        new PanelActionRow({.title = "Clear memory", .subtitle = "Cannot be undone",
                            .onTap = [] { menusReport("panel clear"); }, .danger = true}),
    });
    column->addWidget(new PanelSectionTitle("Agent"));
    column->addWidget(card);
    column->addWidget(new PanelFootNote("Changes apply to the next conversation."));
    column->addWidget(new DesktopModalFooter(AppButton::primary("Save", [] { menusReport("panel save"); },
                                                                {.size = AppButtonSize::medium}),
                                             {AppButton::ghost("Cancel", [] {})}));
    // The new rows need their places printed again. The first call comes from the constructor, so
    // opening the page queues this batch as well as the one from showPage.
    QTimer::singleShot(0, window_, [w = window_] { w->reportPlaces(); });
}

// The mute tile is backed by muted_ and muteChanged_ in the page instead of a real list. A tap
// calls toggleMute, which flips the answer and then calls the function stored by listen, so the
// tile can ask isMuted again.
QWidget* MenusPage::rows()
{
    // The mute tile's list stand-in: it flips its own answer and tells the tile.
    MuteSwitchSource source{
        .isMuted = [this](const QString&) { return muted_; },
        .toggleMute =
            [this](const QString& id) {
                muted_ = !muted_;
                menusReport(QStringLiteral("mute %1 %2").arg(id, muted_ ? "on" : "off"));
                // The flip comes first, so a listener that asks isMuted gets the new value. The
                // check covers a toggle before anything has called listen.
                if (muteChanged_) muteChanged_();
            },
        .listen =
            [this](std::function<void()> changed) {
                // There is room for one listener; a second call to listen replaces the first. The
                // subscription returned is a default one and is not tied to the stored function.
                muteChanged_ = std::move(changed);
                return ProviderSubscription();
            },
    };
    auto* mute = new MuteSwitchTile("c-gallery", source);
    // Names the switch inside the tile, not the tile, so the printed centre is a point on the
    // switch itself.
    menusNamed(mute->toggle(), "muteSwitch");
    return new SectionCard({
        menusNamed(new SettingsMenuRow(QIcon(), "Privacy and safety", [] { menusReport("row privacy"); }, true), "settingsRow"),
        new InfoValueRow({.label = "Group id", .value = "g-5521", .copyText = "g-5521"}),
        new InfoValueRow({.label = "Announcement", .value = "Weekly sync moved to Thursday; bring the notes.",
                          .onTap = [] { menusReport("row announcement"); }, .maxLines = 2}),
        mute,
        new PanelEditableRow("Display name", "Ann", "Your name", 1, 32),
    });
}

// Watches the popup row's button, where rebuildPanel installs it anew for each new row. An event
// filter sees the release before the button does, so the menu cannot be open yet; the zero timer
// looks for it after the button has handled the click. If no menu opened, nothing is named or
// printed.
bool MenusPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        QTimer::singleShot(0, this, [this] {
            if (DesktopContextMenu* menu = openDesktopContextMenu(window_)) {
                for (int i = 0; i < menu->rows().size(); ++i)
                    menu->rows()[i]->setObjectName(QStringLiteral("gallery.popupRow.%1").arg(i));
                menusReport("panel popup open");
                // Called directly, as this already runs in a later event loop pass.
                window_->reportPlaces();
            }
        });
    }
    // The release is passed on, not swallowed, or the button would never open its menu.
    return QWidget::eventFilter(watched, event);
}

QWidget* MenusPage::search()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Of the two DesktopSearchField instances only this one has its submitted signal connected;
    // the pencil one below prints nothing.
    auto* desktop = menusNamed(new DesktopSearchField({.hint = "Search chats", .showClear = true}), "search");
    connect(desktop, &DesktopSearchField::submitted, this, [](const QString& text) { menusReport("search submit " + text); });
    column->addWidget(desktop);
    column->addWidget(new DesktopSearchField({.hint = "Draft a note", .pencil = true}));
    column->addWidget(new AppBarSearchField("Filter friends", [](const QString& text) { menusReport("filter " + text); }));
    return body;
}
