/*
 * Builds a page of sample widgets in titled cards, laid out in four columns. The constructor calls
 * one builder method per card; each returns a body widget that section() wraps with a title.
 * Clicks on many samples send a line through report(), and named() gives chosen widgets an object
 * name by which they can be found. Samples that wait for an answer, such as dialogs and copying,
 * run as coroutines started from the click handler. Whatever a callback needs after its builder
 * has returned is a widget on the page or is held by a shared pointer the callback captures.
 */
#include "gallery/foundation_page.h"

#include "app/core/models/app_update_stage.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/hoverable.h"
#include "app/core/widgets/desktop/refresh_flash_indicator.h"
#include "app/core/widgets/desktop/resize_handle.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_update_dialog.h"
#include "app/core/widgets/shared/blocking_loader.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/core/widgets/shared/input_focus_fill.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/tap_tolerant_region.h"
#include "app/core/widgets/shared/tile_hover_lift.h"
#include "app/core/widgets/shared/unread_badge.h"
#include "gallery/gallery_window.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Adds the prefix for lines that come from an interaction: "row tap" goes out as "event row tap".
void report(const QString& line)
{
    GalleryWindow::report("event " + line);
}

// The context only supplies the palette and does not become the parent. The label is returned
// without one, so the caller has to hand it to a layout or to a widget that takes it in. The
// colour is picked from the palette at the time of the call.
QLabel* text(const QWidget* context, const QString& s, const AppTextStyle& style, int weight = 0, bool secondary = false)
{
    auto* label = new QLabel(s);
    label->setFont(kitFont(style, weight));
    QPalette pal = label->palette();
    const AppPalette& p = AppPaletteContext::palette(context);
    pal.setColor(QPalette::WindowText, secondary ? KitRoles::textSecondary(p) : KitRoles::textPrimary(p));
    label->setPalette(pal);
    return label;
}

// A titled card holding one group of controls.
QWidget* section(const QWidget* context, const QString& title, QWidget* body)
{
    auto* card = new QWidget;
    card->setObjectName("gallerySection");
    // A plain child widget does not paint its palette's Window colour by itself; without this the
    // surface colour set below would not show.
    card->setAutoFillBackground(true);
    QPalette pal = card->palette();
    pal.setColor(QPalette::Window, KitRoles::surface(AppPaletteContext::palette(context)));
    card->setPalette(pal);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    column->addWidget(text(context, title, AppTextStyles::bodyLarge(), 600));
    column->addWidget(body);
    return card;
}

// Returns the pointer it was given, with its own type, so that a call can stand inside
// addWidget(). The prefix is added here: named(b, "row") sets "gallery.row".
template <typename W> W* named(W* w, const char* name)
{
    w->setObjectName(QStringLiteral("gallery.") + name);
    return w;
}

} // namespace

// window_ is set in the initializer list because the builders called further down take their
// colours from it. They create each body as a child of this page; it moves to its card when
// section() adds it to the card's layout.
FoundationPage::FoundationPage(GalleryWindow* window) : window_(window)
{
    setParent(window);
    setObjectName("foundationPage");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(12);
    // Four columns of cards, each column packed from the top.
    const QList<QList<QWidget*>> columns{
        {section(window, "Buttons", buttons()), section(window, "Snack bar and blocking loader", notices())},
        {section(window, "Dialogs", dialogs()), section(window, "Copying", copying()), section(window, "Status views", status())},
        {section(window, "Hover, ink and pointer surfaces", surfaces())},
        {section(window, "Switches and options", controls())},
    };
    for (int c = 0; c < columns.size(); ++c) {
        // This layout belongs to no widget yet, so the cards added to it still have no parent.
        // They get this page as parent when addLayout() puts the stack into the page's grid.
        auto* stack = new QVBoxLayout;
        stack->setSpacing(12);
        for (QWidget* card : columns[c]) stack->addWidget(card);
        stack->addStretch(1);
        grid->addLayout(stack, 0, c);
        // The first column gets 5 of the 17 stretch shares (5 + 4 + 4 + 4), since its button table
        // is four cells wide.
        grid->setColumnStretch(c, c == 0 ? 5 : 4);
    }
}

// Lays out a table with a row per kind: the kind's name in column 0 and the three sizes in columns
// 1 to 3. The eight kinds fill rows 0 to 7, so the samples after the loop start at row 8, and the
// running row number keeps them below the table when a kind is added.
QWidget* FoundationPage::buttons()
{
    auto* body = new QWidget(this);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    const std::pair<AppButtonKind, const char*> kinds[] = {
        {AppButtonKind::primary, "primary"}, {AppButtonKind::secondary, "secondary"}, {AppButtonKind::danger, "danger"},
        {AppButtonKind::ghost, "ghost"},     {AppButtonKind::neutral, "neutral"},     {AppButtonKind::tonal, "tonal"},
        {AppButtonKind::ghostNeutral, "ghostNeutral"}, {AppButtonKind::dangerTinted, "dangerTinted"},
    };
    const std::pair<AppButtonSize, const char*> sizes[] = {
        {AppButtonSize::large, "Large"}, {AppButtonSize::medium, "Medium"}, {AppButtonSize::small, "Small"}};
    int row = 0;
    for (auto [kind, name] : kinds) {
        grid->addWidget(text(window_, name, AppTextStyles::bodySmall(), 0, true), row, 0);
        int col = 1;
        for (auto [size, label] : sizes) {
            // Made outside the callback and copied into it, so it outlives this turn of the loop.
            // For the first row and the middle size it is "tap primary Medium".
            const QString event = QStringLiteral("tap %1 %2").arg(name, label);
            auto* b = new AppButton(label, [event] { report(event); }, {.kind = kind, .size = size, .fullWidth = false});
            // One of the 24 buttons gets a name; naming more of them the same would make a lookup
            // by name ambiguous.
            if (kind == AppButtonKind::primary && size == AppButtonSize::medium) named(b, "primary");
            grid->addWidget(b, row, col++);
        }
        ++row;
    }
    grid->addWidget(text(window_, "states", AppTextStyles::bodySmall(), 0, true), row, 0);
    // The two disabled samples are expressed by a null callback, not by an option. The loading
    // sample after them has an empty callback instead, so that loading is the one state it shows.
    grid->addWidget(AppButton::primary("Disabled", nullptr, {.size = AppButtonSize::medium}), row, 1);
    grid->addWidget(AppButton::neutral("Disabled", nullptr), row, 2);
    auto* loading = AppButton::primary("Save", [] {}, {.size = AppButtonSize::medium, .loading = true});
    grid->addWidget(loading, row, 3);
    ++row;
    AppButton* toggle = nullptr;
    // Captures the pointer to the loading button; both buttons end up as children of the same body
    // and go away with it. The state is read again after the change, so the line reports the new
    // state: the first click turns the initial loading off and sends "loading off".
    toggle = AppButton::secondary("Toggle loading", [loading] {
        loading->setLoading(!loading->loading());
        report(QStringLiteral("loading %1").arg(loading->loading() ? "on" : "off"));
    });
    named(toggle, "toggleLoading");
    // Spans columns 1 and 2, which leaves column 3 of this row for the icon button.
    grid->addWidget(toggle, row, 1, 1, 2);
    grid->addWidget(AppButton::ghost("With icon", [] {}, {.leading = style()->standardIcon(QStyle::SP_FileIcon)}), row, 3);
    ++row;
    auto* wide = AppButton::primary("Large primary, full width", [] { report("tap wide"); });
    grid->addWidget(wide, row, 0, 1, 4);
    return body;
}

QWidget* FoundationPage::notices()
{
    auto* body = new QWidget(this);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    const std::tuple<AppSnackType, const char*, const char*> types[] = {
        {AppSnackType::success, "Success", "Saved."},
        {AppSnackType::error, "Error", "Couldn't send the message."},
        {AppSnackType::info, "Info", "Copied to the clipboard."},
        {AppSnackType::warning, "Warning", "You're offline."},
    };
    int i = 0;
    for (auto [type, label, message] : types) {
        // type and message are structured bindings, which a lambda could not capture by plain name
        // before C++20, so both are copied under the same name. The message is a pointer to a
        // string literal and stays valid after the table is gone.
        auto* b = AppButton::tonal(label, [this, type = type, message = message] {
            showAppSnack(this, message, type);
            report(QStringLiteral("snack %1").arg(kitEnumName(type)));
        });
        if (type == AppSnackType::error) named(b, "snackError");
        grid->addWidget(b, 0, i++);
    }
    // Plays a short forwarding job. All three delays count from the click, not from the step
    // before: the text changes at 700 and 1400, and the loader goes at 2000, the two seconds in
    // the label.
    auto* loader = AppButton::neutral("Blocking loader (2 s)", [this] {
        auto* message = new LoaderMessage("Forwarding 1 of 3", this);
        showBlockingLoader(this, message);
        report("loader shown");
        // The timer handles have to outlast this click handler, so they sit in a shared vector,
        // which the last step's callback also holds.
        auto steps = std::make_shared<std::vector<TimerHandle>>();
        steps->push_back(Clock::current().schedule(700, [message] { message->set("Forwarding 2 of 3"); }));
        steps->push_back(Clock::current().schedule(1400, [message] { message->set("Forwarding 3 of 3"); }));
        steps->push_back(Clock::current().schedule(2000, [this, message, steps] {
            // The loader is taken down before the message it shows is given up. deleteLater() then
            // leaves the deletion to the event loop, so the object is not destroyed inside this
            // callback.
            hideBlockingLoader(this);
            message->deleteLater();
            report("loader hidden");
        }));
    });
    named(loader, "loader");
    grid->addWidget(loader, 1, 0, 1, 4);
    return body;
}

QWidget* FoundationPage::dialogs()
{
    auto* body = new QWidget(this);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    // A click handler is a plain function and cannot co_await a dialog's answer, so the coroutine
    // is handed to fireAndForget and the handler returns while the dialog is open.
    auto run = [](Task<void> task) { fireAndForget("gallery.dialog", std::move(task)); };
    auto* confirm = AppButton::tonal("Confirm", [this, run] {
        // The coroutine lambda captures nothing and gets the widget as an argument. Arguments are
        // copied into the coroutine's frame, but captures live in the lambda object, a temporary
        // that is gone when this statement ends, while the coroutine may still be waiting. The
        // other dialogs here keep to the same form.
        run([](QWidget* c) -> Task<void> {
            const bool ok = co_await showAppConfirmDialog(c, "Clear the cache?", "Downloaded images are removed; messages stay.", "Clear");
            report(QStringLiteral("confirm %1").arg(ok ? "true" : "false"));
        }(this));
    });
    grid->addWidget(named(confirm, "confirm"), 0, 0);
    grid->addWidget(AppButton::tonal("Destructive", [this, run] {
        run([](QWidget* c) -> Task<void> {
            const bool ok = co_await showAppConfirmDialog(c, "Leave the group?", "You won't get its messages any more.", "Leave",
                                                          {.destructive = true});
            report(QStringLiteral("destructive %1").arg(ok ? "true" : "false"));
        }(this));
    }), 0, 1);
    grid->addWidget(AppButton::tonal("Typed phrase", [this, run] {
        run([](QWidget* c) -> Task<void> {
            const bool ok = co_await showAppConfirmDialog(c, "Delete the account", "This cannot be undone.", "Delete",
                                                          {.destructive = true, .confirmPhrase = "DELETE"});
            report(QStringLiteral("phrase %1").arg(ok ? "true" : "false"));
        }(this));
    }), 0, 2);
    auto* input = AppButton::tonal("Input", [this, run] {
        run([](QWidget* c) -> Task<void> {
            const std::optional<QString> name = co_await showAppInputDialog(c, "Rename the group", "Group name", "Weekend hikers");
            // No value is reported as "none", an entered text as it stands, so an empty text gives
            // "input " with nothing after it.
            report(QStringLiteral("input %1").arg(name ? *name : QStringLiteral("none")));
        }(this));
    });
    grid->addWidget(named(input, "input"), 1, 0);
    grid->addWidget(AppButton::tonal("Choice", [this, run] {
        run([](QWidget* c) -> Task<void> {
            const QList<AppDialogOption<bool>> options{{"Move", true, true}, {"Keep", false, false}};
            const std::optional<bool> move =
                co_await showAppChoiceDialog<bool>(c, "Move downloads?", "Move the files already downloaded to the new folder?", options);
            // There are three outcomes, not two: true gives "move", false gives "keep", and a
            // dialog that ends without a choice gives "none".
            report(QStringLiteral("choice %1").arg(move ? (*move ? "move" : "keep") : "none"));
        }(this));
    }), 1, 1);
    grid->addWidget(AppButton::tonal("Update", [this, run] {
        run([](QWidget* c) -> Task<void> {
            // The offered versionCode, 125, is above localBuild, 120, so the sample describes an
            // update and not the build already installed.
            co_await showAppUpdateDialog(c, {.description = "Faster sync and a new sticker pack.", .localBuild = 120,
                                             .onStart = [] { report("update start"); }, .versionCode = 125, .versionName = "1.4.0"});
            report("update closed");
        }(this));
    }), 1, 2);
    grid->addWidget(AppButton::tonal("Update stages", [this, run] {
        // The dialog gets this holder as its stage, and the callbacks below change the stage while
        // the dialog is open. Holder and timers are made anew on each click, so a second run does
        // not start from the last run's stage.
        auto* holder = new AppUpdateStageHolder(this);
        auto timers = std::make_shared<std::vector<TimerHandle>>();
        AppUpdateDialogArgs args{.description = "", .forced = true, .versionCode = 125, .versionName = "1.4.0", .stage = holder};
        // Acts out an update that fails at the end: downloading at once, downloading with 512 and
        // 1024 after 700, installing after 1400 and failed after 2400, all counted from the start.
        // Holder and timers are captured by value because this runs after the click handler has
        // returned.
        args.onStart = [holder, timers] {
            holder->set(AppUpdateDownloading{0, 0});
            timers->push_back(Clock::current().schedule(700, [holder] { holder->set(AppUpdateDownloading{512, 1024}); }));
            timers->push_back(Clock::current().schedule(1400, [holder] { holder->set(AppUpdateInstalling{}); }));
            timers->push_back(Clock::current().schedule(2400, [holder] { holder->set(AppUpdateFailed{}); }));
        };
        args.onBrowser = [this] {
            report("update browser");
            // Closes the topmost modal route of this page's window; topOf() can find none, hence
            // the test.
            if (ModalRoute* top = ModalRoute::topOf(window())) top->close();
        };
        run([](QWidget* c, AppUpdateDialogArgs a, AppUpdateStageHolder* h, std::shared_ptr<std::vector<TimerHandle>> t) -> Task<void> {
            co_await showAppUpdateDialog(c, std::move(a));
            // The scheduled steps keep a plain pointer to the holder, so their handles are dropped
            // first and the holder is given up after them. Keep this order, and keep both after
            // the co_await, since the dialog uses the holder until then.
            t->clear();
            h->deleteLater();
        }(this, args, holder, timers));
    }), 2, 0, 1, 3);
    return body;
}

QWidget* FoundationPage::surfaces()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Makes a new label on each call. Every surface below needs a child of its own, as a widget
    // can have just one parent.
    auto rowText = [this](const QString& s) {
        auto* l = text(window_, s, AppTextStyles::bodyMedium());
        l->setContentsMargins(20, 10, 20, 10);
        return l;
    };
    auto* hover = new DesktopRowInk(rowText("Hover me: a row with an action"), {.onTap = [] { report("row tap"); }});
    column->addWidget(named(hover, "row"));
    column->addWidget(new DesktopRowInk(rowText("Selected row"), {.onTap = [] {}, .selected = true}));
    column->addWidget(new DesktopRowInk(rowText("Keyboard focus outline"), {.onTap = [] {}, .focused = true}));
    column->addWidget(new DesktopRowInk(rowText("No action: no hover"), {}));
    // The content comes from a function of the hover state, which returns a new label for the
    // state it is given. At rest the text is in the secondary colour, when hovered in the primary
    // one.
    column->addWidget(new Hoverable([this](bool hovered) {
        return text(window_, hovered ? "Hoverable: hovered" : "Hoverable: rest", AppTextStyles::bodySmall(), 0, !hovered);
    }, Qt::PointingHandCursor));
    auto* region = new TapTolerantRegion(rowText("Tap tolerant region (drag a little)"), [] { report("tolerant tap"); });
    column->addWidget(named(region, "tolerant"));
    auto* field = new QLineEdit;
    field->setPlaceholderText("Input focus fill");
    // Frame and background are removed so that the fill drawn by the InputFocusFill around the
    // field can be seen through it.
    field->setFrame(false);
    field->setAttribute(Qt::WA_TranslucentBackground);
    field->setStyleSheet("background: transparent;");
    column->addWidget(new InputFocusFill(field));
    auto* tiles = new QWidget;
    auto* tileRow = new QHBoxLayout(tiles);
    tileRow->setContentsMargins(0, 4, 0, 4);
    for (const char* name : {"Tile", "Lift", "Hover"}) {
        auto* tile = new QLabel(name);
        tile->setAlignment(Qt::AlignCenter);
        // Needed for the muted colour below: a label does not fill its background from the palette
        // unless told to.
        tile->setAutoFillBackground(true);
        QPalette pal = tile->palette();
        pal.setColor(QPalette::Window, KitRoles::mutedFill(AppPaletteContext::palette(window_)));
        pal.setColor(QPalette::WindowText, KitRoles::textPrimary(AppPaletteContext::palette(window_)));
        tile->setPalette(pal);
        tile->setFixedSize(64, 64);
        tileRow->addWidget(new TileHoverLift(tile));
    }
    tileRow->addStretch(1);
    column->addWidget(tiles);
    column->addWidget(new InkSurface(rowText("Ink surface (neutral hover)"), {.onTap = [] { report("ink tap"); }, .borderRadius = 8,
                                                                              .hover = InkHover::neutral}));
    auto* panes = new QWidget;
    panes->setFixedHeight(70);
    auto* paneRow = new QHBoxLayout(panes);
    paneRow->setContentsMargins(0, 0, 0, 0);
    paneRow->setSpacing(0);
    auto* left = text(window_, "Left pane", AppTextStyles::bodySmall(), 0, true);
    left->setFixedWidth(140);
    paneRow->addWidget(left);
    // Treats d as a change of width, drops its fraction and keeps the pane between 60 and 260.
    // From 140, a d of 30.7 gives 170, a d of -100 gives 60 instead of 40, and a d of 200 gives
    // 260 instead of 340. The report reads the width back, so it shows the limited value.
    auto* handle = new VerticalResizeHandle([left](double d) {
        left->setFixedWidth(std::clamp(left->width() + static_cast<int>(d), 60, 260));
        report(QStringLiteral("resize %1").arg(left->width()));
    });
    paneRow->addWidget(named(handle, "resize"));
    // The stretch of 1 lets this pane take the width the left one gives up or needs, so the row as
    // a whole keeps its width during a drag.
    paneRow->addWidget(text(window_, "Right pane", AppTextStyles::bodySmall(), 0, true), 1);
    column->addWidget(panes);
    column->addWidget(new HorizontalResizeHandle([](double) {}));
    return body;
}

QWidget* FoundationPage::copying()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The builder makes a button for the state it is given. On a click the button passes trigger
    // on to the coroutine, which calls it only after a copy that succeeded; a failed copy is
    // reported as "copied false" and leaves trigger alone.
    auto* swap = new AckSwap([this](bool acknowledged, std::function<void()> trigger) {
        auto* b = AppButton::ghost(acknowledged ? "Copied ✓" : "Copy the invite link", [this, trigger] {
            fireAndForget("gallery.copy", [](QWidget* c, std::function<void()> t) -> Task<void> {
                const bool ok = co_await copyTextResiliently(c, "https://halvorn.example/invite/8f2k");
                if (ok) t();
                report(QStringLiteral("copied %1").arg(ok ? "true" : "false"));
            }(this, trigger));
        });
        // Set inside the builder, so that each button it makes carries the name, whichever label
        // it shows.
        b->setObjectName("gallery.copy");
        return b;
    });
    column->addWidget(swap);
    AppButton* anchor = nullptr;
    anchor = AppButton::neutral("Copy with an anchored check", nullptr);
    // The callback needs the button's own address, which does not exist until the button is made.
    // So the button is created with a null callback and gets the real one here; capturing anchor
    // in the call that creates it would copy a null pointer.
    anchor->setOnTap([this, anchor] {
        fireAndForget("gallery.anchor", [](QWidget* c, QWidget* a) -> Task<void> {
            if (co_await copyTextResiliently(c, "halvorn-id-8f2k")) showInAnchorCheck(a);
        }(this, anchor));
    });
    column->addWidget(anchor);
    auto* selectable = text(window_, "Selectable text: copy it with Ctrl+C.", AppTextStyles::bodyMedium());
    // A label's text cannot be selected by default; these flags allow it with the mouse and with
    // the keyboard.
    selectable->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(new ResilientSelectionArea(selectable));
    return body;
}

QWidget* FoundationPage::status()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* badges = new QWidget;
    auto* badgeRow = new QHBoxLayout(badges);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    // The same role section() fills the card with, so the ring has the colour of the background
    // around the badge.
    const QColor ring = KitRoles::surface(AppPaletteContext::palette(window_));
    badgeRow->addWidget(new UnreadBadge({.dot = true, .ringColor = ring}));
    badgeRow->addWidget(new UnreadBadge({.count = 3, .pill = true}));
    badgeRow->addWidget(new UnreadBadge({.count = 42, .pill = true}));
    // 99 is the largest count with two digits and 120 has three, so the pair shows the badge on
    // both sides of that step.
    badgeRow->addWidget(new UnreadBadge({.count = 99, .pill = true}));
    badgeRow->addWidget(new UnreadBadge({.count = 120, .pill = true}));
    badgeRow->addWidget(new UnreadBadge({.count = 7, .ringColor = ring}));
    badgeRow->addWidget(new UnreadBadge({.label = QString("?"), .ringColor = ring}));
    auto* animated = new UnreadBadge({.count = 1, .ringColor = ring, .animated = true});
    badgeRow->addWidget(animated);
    auto* step = AppButton::ghost("Count", [animated] {
        // Starts at 1 to match the count the animated badge is created with. The clicks then give
        // 2, 3, 0, 1 and so on, so the change to and from zero is part of the round.
        static int n = 1;
        n = (n + 1) % 4;
        animated->setCount(n);
        report(QStringLiteral("badge %1").arg(n));
    }, {.size = AppButtonSize::small});
    badgeRow->addWidget(step);
    badgeRow->addStretch(1);
    column->addWidget(badges);
    column->addWidget(new FileTransferProgressBar(0.125));
    // Less than half a percent, to show the bar with hardly any progress. The one after it has no
    // fraction at all.
    column->addWidget(new FileTransferProgressBar(0.004));
    column->addWidget(new FileTransferProgressBar(std::nullopt));
    column->addWidget(new SkeletonBox(std::nullopt, 14));
    column->addWidget(new SkeletonBox(180, 14));
    auto* flash = new RefreshFlashIndicator(text(window_, "A list under the refresh flash", AppTextStyles::bodySmall(), 0, true));
    column->addWidget(flash);
    // Shared because the click callback goes on counting after this method has returned.
    auto counter = std::make_shared<int>(0);
    // Hands over the starting value, 0, before any click. The callback increments first and then
    // passes the number on, so the first click gives 1 and no two clicks give the same value.
    flash->counterChanged(*counter);
    column->addWidget(AppButton::ghost("Refresh", [flash, counter] {
        flash->counterChanged(++*counter);
        report("refresh");
    }, {.size = AppButtonSize::small}));
    auto* states = new QWidget;
    auto* stateRow = new QHBoxLayout(states);
    stateRow->setContentsMargins(0, 0, 0, 0);
    using V = AsyncValue<QString>;
    auto label = [this](const QString& s) { return text(window_, s, AppTextStyles::bodySmall()); };
    // Three states of the same view: loading with nothing to show, loading while older data is at
    // hand, and failure. They share one label function for the data.
    stateRow->addWidget(new AsyncValueView<QString>(V::loading(), {.data = label}));
    stateRow->addWidget(new AsyncValueView<QString>(V::loading(QString("Last data, reloading")), {.data = label}));
    // make_exception_ptr builds the error without a throw, which is enough to put the view into
    // its failed state. The retry callback just reports, so the view stays as it is.
    auto* cloud = new AsyncValueView<QString>(V::failure(std::make_exception_ptr(std::runtime_error("offline"))),
                                              {.data = label, .onRetry = [] { report("retry"); }});
    cloud->setFixedHeight(140);
    stateRow->addWidget(cloud, 1);
    column->addWidget(states);
    auto* empty = new EmptyState(style()->standardIcon(QStyle::SP_DirIcon), "No files yet", QString("Upload"), [] { report("empty action"); });
    empty->setFixedHeight(170);
    column->addWidget(empty);
    return body;
}

QWidget* FoundationPage::controls()
{
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* switches = new QWidget;
    auto* switchRow = new QHBoxLayout(switches);
    switchRow->setContentsMargins(0, 0, 0, 0);
    AppSwitch* live = nullptr;
    live = new AppSwitch(true, nullptr);
    // Set after construction because the callback has to reach the switch itself. It writes the
    // new value back with setValue(), so the switch shows what its owner accepted, and then
    // reports it.
    live->setOnChanged([live](bool v) {
        live->setValue(v);
        report(QStringLiteral("switch %1").arg(v ? "on" : "off"));
    });
    switchRow->addWidget(named(live, "switch"));
    switchRow->addWidget(new AppSwitch(false, [](bool) {}));
    // This switch and the next have a null callback, unlike the one above with an empty one, and
    // show that state both on and off.
    switchRow->addWidget(new AppSwitch(true, nullptr));
    switchRow->addWidget(new AppSwitch(false, nullptr));
    switchRow->addWidget(new AppSwitch(true, [](bool) {}, true));
    switchRow->addStretch(1);
    column->addWidget(switches);
    auto* holder = new QWidget;
    auto* holderRow = new QVBoxLayout(holder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    // The callback is passed to the constructor, before the control's address is known. It
    // therefore holds this shared slot, which is filled right after construction and read when a
    // segment is chosen. The slot must be filled before the callback first runs, as it is used
    // without a null test.
    auto slot = std::make_shared<TriStateSegmented*>(nullptr);
    auto* segments = new TriStateSegmented({{"all", "All"}, {"mentions", "Mentions"}, {"none", "Nothing"}}, "all", [slot](QString v) {
        (*slot)->setSelected(v);
        report("segment " + v);
    });
    *slot = segments;
    holderRow->addWidget(named(segments, "segments"));
    holderRow->addWidget(new TriStateSegmented({{"a", "Everyone"}, {"b", "Friends"}}, "a", [](QString) {}, true));
    column->addWidget(holder);
    // The callback only reports; the value given here is the one the row starts with.
    column->addWidget(new AudienceToggleRow({.label = "Members can invite others", .value = true, .onChanged = [](bool v) {
                                                report(QStringLiteral("toggle row %1").arg(v ? "on" : "off"));
                                            }}));
    column->addWidget(new AudienceToggleRow({.label = "Saving…", .value = false, .busy = true, .onChanged = [](bool) {}}));
    // Which row is selected is fixed when the rows are made: a tap on either one sends its event
    // and moves no selection.
    column->addWidget(new SelectableOptionRow("English", true, [] { report("option English"); }, true));
    column->addWidget(new OptionRowSeparator(16));
    column->addWidget(new SelectableOptionRow("Español", false, [] { report("option Español"); }, true));
    column->addWidget(new DangerActionCell({.icon = style()->standardIcon(QStyle::SP_TrashIcon), .label = "Delete the account",
                                            .onTap = [] { report("danger tap"); }, .inset = true}));
    // The same cell while its action is running, with a label of its own for that time. Its
    // callback is empty, so unlike the cell above it reports nothing.
    column->addWidget(new DangerActionCell({.icon = style()->standardIcon(QStyle::SP_TrashIcon), .label = "Delete the account",
                                            .onTap = [] {}, .busy = true, .busyLabel = QString("Deleting…"), .inset = true}));
    return body;
}
