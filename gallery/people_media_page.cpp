/*
 * Builds a gallery page of people and media widgets, fed by a small world of its own: a local HTTP
 * server that draws the pictures, an image cache and preferences in a temporary folder, and a
 * provider scope whose connection is fixed as up. The page's constructor creates that world first,
 * then calls one builder method per section and lays the returned boxes out in rows. Widgets read
 * their state from the shared scope, and their callbacks change it or report an event line through
 * GalleryWindow. Sections with a choice or an order keep that state outside the widget and push it
 * back after each change. On teardown the widgets must go before the scope they listen to.
 */
#include "gallery/people_media_page.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/presence_provider.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/utils/list_swap.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/reorderable_card_grid.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/brand_mark.h"
#include "app/core/widgets/shared/education_block.h"
#include "app/core/widgets/shared/image_cropper_page.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/friend_multi_picker.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/locate_ring.h"
#include "app/core/widgets/shared/motion_feedback.h"
#include "app/core/widgets/shared/qr_card.h"
#include "app/core/widgets/shared/result_hero.h"
#include "app/core/widgets/shared/selected_targets_strip.h"
#include "app/core/widgets/shared/swipe_filter_view.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/core/widgets/shared/zandel_tile.h"
#include "gallery/gallery_window.h"
#include "platform/async/fire_and_forget.h"
#include "platform/http_server/http_server.h"
#include "platform/secure_store/memory_secure_store.h"

#include <QBuffer>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Stands in for the socket's sender: whatever a widget sends is dropped, while isConnected()
// answers true so that callers asking it see a live connection.
class GallerySendApi final : public WsSendApi {
public:
    void sendUplink(const Envelope&) override {}
    void trackOutbound(const Message&) override {}
    bool isConnected() const override { return true; }
};

// A constant connected state. The scope's override watches it, so widgets that follow the
// connection never see it drop.
const StateProvider<WsConnState> galleryConnection{"galleryConnection", WsConnState{WsConnStatus::connected}};

// A drawn portrait: a soft two-tone background and a head-and-shoulders shape.
QByteArray galleryPortrait(QColor back, QColor front)
{
    // A new QImage holds undefined pixels, so the fill below has to come before any painting.
    QImage image(160, 160, QImage::Format_ARGB32);
    image.fill(back);
    {
        // The block ends the painter before the image is encoded further down.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(front);
        p.drawEllipse(QPointF(80, 64), 30, 30);
        // The shoulders are an ellipse from y 104 to 194 on a 160 pixel image, so the edge cuts
        // off the lowest 34 pixels. The head spans y 34 to 94, which leaves a gap of 10 pixels
        // between the two.
        p.drawEllipse(QRectF(30, 104, 100, 90));
    }
    QByteArray bytes;
    // The buffer writes into bytes, so the PNG is made in memory and handed back as a response
    // body without touching the disk.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// A mini app's drawn icon: a letter on a rounded colour square.
QByteArray galleryAppIcon(QColor color, const QString& letter)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    // Whatever the rounded square leaves uncovered at the corners stays see-through, so the icon
    // fits on any tile colour.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(0, 0, 64, 64), 16, 16);
        QFont f = p.font();
        f.setPixelSize(36);
        f.setBold(true);
        p.setFont(f);
        // Text is drawn with the pen, which was switched off for the square. Without this line the
        // letter would not appear.
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, 64, 64), Qt::AlignCenter, letter);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// The label has no parent yet; it gets one when the layout it is added to ends up inside a widget.
QLabel* galleryCaption(const QString& text)
{
    auto* l = new QLabel(text);
    l->setFont(kitFont(AppTextStyles::labelSmall(), 500));
    l->setAlignment(Qt::AlignHCenter);
    return l;
}

// Wraps a finished layout under a heading. The layout must not belong to a widget yet: adding it
// to the column gives its widgets the box as their parent. The box itself has no parent, so the
// caller must place it.
QWidget* gallerySection(const QString& title, QLayout* content)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    auto* heading = new QLabel(title);
    heading->setFont(kitFont(AppTextStyles::titleMedium(), 600));
    column->addWidget(heading);
    column->addLayout(content);
    return box;
}

} // namespace

// One scope, picture server and cache for the page's lifetime (rebuilt with the theme).
class GalleryPeopleScope {
public:
    // The server's handler and several overrides capture this, so the object must stay where it
    // was built; the page holds it through a shared pointer. The overrides build their values from
    // dir_ and cache_, which are initialised earlier.
    GalleryPeopleScope()
        : server_([this](HttpRequest r) -> Task<HttpResponse> { co_return serve(r.path); }),
          cache_(std::make_shared<NetworkImageCache>(dir_.filePath("images"))),
          scope_(std::vector<ProviderOverride>{
              networkImageCacheProvider.overrideWith([this](Ref&) { return cache_; }),
              // The gallery signs nobody in: its icons go out without a session cookie.
              secureStoreProvider.overrideWith([](Ref&) -> std::shared_ptr<SecureStore> { return std::make_shared<MemorySecureStore>(); }),
              preferenceStoreProvider.overrideWith([this](Ref&) { return std::make_shared<PreferenceStore>(dir_.filePath("prefs.json")); }),
              wsSendApiProvider.overrideWith([](Ref&) -> std::shared_ptr<WsSendApi> { return std::make_shared<GallerySendApi>(); }),
              wsConnStateProvider.overrideWith([](Ref& ref) { return ref.watch(galleryConnection); }),
          })
    {
        // Listening starts in the body, once every member exists, since a request runs serve() on
        // this object. Addresses from url() and origin() are handed out after this point.
        server_.listen();
    }
    // Turns a short name into an address that serve() knows by its ending: "ada" gives the origin
    // followed by "/p/ada.png".
    QString url(const QString& name) const { return server_.origin() + "/p/" + name + ".png"; }
    QString origin() const { return server_.origin(); }
    ProviderContainer& scope() { return scope_; }
    // Changes presence by dispatching a "presence.update" envelope, the message form the
    // dispatcher takes, instead of setting a widget. Avatars and indicators that share the user id
    // therefore follow together.
    void setOnline(const QString& userId, bool online)
    {
        Envelope e;
        e.event = "presence.update";
        e.payload = {{"user_id", userId.toStdString()}, {"online", online}};
        scope_.read(presenceDispatcherProvider)->dispatch(e);
    }

private:
    // Draws the answer afresh for each request from the path alone and touches no member.
    // Portraits match by the end of the path, app icons by the whole path, and any other path,
    // such as "/apps/gone.png", gets an empty 404.
    HttpResponse serve(const QString& path) const
    {
        HttpResponse r;
        // PNG is the default type because five of the six pictures use it; the SVG branch replaces
        // it.
        r.headers.set("Content-Type", "image/png");
        if (path.endsWith("ada.png")) r.body = galleryPortrait(QColor(0xF2C9A0), QColor(0x8A5A3C));
        else if (path.endsWith("bo.png")) r.body = galleryPortrait(QColor(0xA9C8E8), QColor(0x2F5A85));
        else if (path.endsWith("cy.png")) r.body = galleryPortrait(QColor(0xC9E3B5), QColor(0x4E7A36));
        else if (path == "/favicon.ico") r.body = galleryAppIcon(QColor(0xE8A33D), "B");
        else if (path == "/apps/notes.png") r.body = galleryAppIcon(QColor(0x4C8DF6), "N");
        else if (path.toLower() == "/apps/planner.svg") {
            // The planner entry in miniApps() spells its path "/apps/planner.SVG", which matches
            // here because the comparison is made in lower case.
            r.headers.set("Content-Type", "image/svg+xml");
            r.body = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><rect width="32" height="32" rx="8" fill="#3BAA6E"/>)"
                     R"(<rect x="7" y="9" width="18" height="16" rx="3" fill="none" stroke="#fff" stroke-width="2.5"/>)"
                     R"(<path d="M7 14h18M12 6v5M20 6v5" stroke="#fff" stroke-width="2.5" stroke-linecap="round"/></svg>)";
        }
        else return HttpResponse::empty(404);
        return r;
    }

    // The order of these members matters. The folder comes first because the cache and the
    // preference file lie in it; the scope comes last, so it is destroyed first, while the cache,
    // server and folder it draws on still exist.
    QTemporaryDir dir_;
    HttpServer server_;
    std::shared_ptr<NetworkImageCache> cache_;
    ProviderContainer scope_;
};

// The scope is made in the initialiser list because every row below needs it or window_. Sections
// sit at the top of their row and a trailing stretch takes the spare width, so they keep their own
// size.
PeopleMediaPage::PeopleMediaPage(GalleryWindow* window)
    : window_(window), people_(std::make_shared<GalleryPeopleScope>())
{
    setObjectName("peopleMediaPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(16);
    column->addWidget(avatars());
    auto* groupsRow = new QHBoxLayout;
    groupsRow->setSpacing(48);
    groupsRow->addWidget(groups(), 0, Qt::AlignTop);
    groupsRow->addWidget(miniApps(), 0, Qt::AlignTop);
    groupsRow->addStretch(1);
    column->addLayout(groupsRow);
    auto* piecesRow = new QHBoxLayout;
    piecesRow->setSpacing(48);
    piecesRow->addWidget(pieces(), 0, Qt::AlignTop);
    piecesRow->addWidget(cropper(), 0, Qt::AlignTop);
    piecesRow->addStretch(1);
    column->addLayout(piecesRow);
    auto* qrRow = new QHBoxLayout;
    QrCardInputs me;
    me.userId = "u_ada_lovelace";
    me.name = "Ada Lovelace";
    me.avatarUrl = people_->url("ada");
    me.subtitle = "Scan to add me as a friend";
    me.footnote = "Anyone with the link can see your profile";
    auto* card = new QrCard(people_->scope(), me);
    card->setObjectName("gallery.qrCard");
    qrRow->addWidget(card);
    // A second card with nothing but a user id shows how the card looks when name, picture and
    // texts are left at their defaults.
    QrCardInputs unnamed;
    unnamed.userId = "u_1";
    qrRow->addWidget(new QrCard(people_->scope(), unnamed));
    auto* lowerRow = new QHBoxLayout;
    lowerRow->setSpacing(24);
    lowerRow->addWidget(gallerySection("QR card", qrRow), 0, Qt::AlignTop);
    lowerRow->addWidget(pickers(), 0, Qt::AlignTop);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addWidget(filters());
    rightColumn->addWidget(motion());
    rightColumn->addStretch(1);
    lowerRow->addLayout(rightColumn);
    lowerRow->addStretch(1);
    column->addLayout(lowerRow);
    auto* lastRow = new QHBoxLayout;
    lastRow->setSpacing(32);
    lastRow->addWidget(reorder(), 0, Qt::AlignTop);
    // Stretch 1 against 0 gives the spare width of this row to the education section, while the
    // reorder grid keeps its width.
    lastRow->addWidget(education(), 1, Qt::AlignTop);
    column->addLayout(lastRow);
    column->addStretch(1);
}

// The page's members are destroyed as soon as this body ends, but QWidget deletes its children
// later, in its own destructor. Left to that, the views would outlive the page's hold on the
// scope. Direct children are enough, as each one deletes its own descendants.
PeopleMediaPage::~PeopleMediaPage()
{
    // The views listen to the page's scope: they go first.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// Puts the avatars in grid row 0 and their captions in row 1. The column number also becomes the
// object name, so "gallery.avatar.2" is the online one, and inserting an entry earlier renames
// those after it.
QWidget* PeopleMediaPage::avatars()
{
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(20);
    ProviderContainer& scope = people_->scope();
    struct Entry {
        const char* caption;
        UnifiedAvatarOptions options;
    };
    auto options = [](QString name, QString url, int size) {
        UnifiedAvatarOptions s;
        s.name = std::move(name);
        s.avatarUrl = std::move(url);
        s.size = size;
        return s;
    };
    std::vector<Entry> entries;
    entries.push_back({"photo", options("Ada", people_->url("ada"), 56)});
    entries.push_back({"photo 72", options("Bo", people_->url("bo"), 72)});
    UnifiedAvatarOptions online = options("Cy", people_->url("cy"), 56);
    online.presenceUserId = "gallery-cy";
    entries.push_back({"online", online});
    UnifiedAvatarOptions offline = options("Dana", "", 56);
    offline.presenceUserId = "gallery-dana";
    entries.push_back({"offline", offline});
    UnifiedAvatarOptions agent = options("Helper", "", 56);
    agent.agent = true;
    entries.push_back({"agent", agent});
    entries.push_back({"no name", options("?", "", 56)});
    // The deleted avatar borrows Cy's presence id, so it is gone and online at the same time and
    // shows how the two states combine.
    UnifiedAvatarOptions gone = options("Bo", people_->url("bo"), 56);
    gone.gone = true;
    gone.presenceUserId = "gallery-cy";
    entries.push_back({"deleted", gone});
    UnifiedAvatarOptions minimal = options("王小明", people_->url("ada"), 56);
    minimal.ring = true;
    entries.push_back({"minimal toggles", minimal});
    // The counterpart to the button below: this avatar is not allowed to turn minimal, so it
    // should be compared with the first one after the switch.
    UnifiedAvatarOptions keep = options("Ada", people_->url("ada"), 56);
    keep.minimalAllowed = false;
    entries.push_back({"photo always", keep});
    int col = 0;
    for (const Entry& e : entries) {
        auto* a = new UnifiedAvatar(scope, e.options);
        a->setObjectName(QStringLiteral("gallery.avatar.%1").arg(col));
        grid->addWidget(a, 0, col, Qt::AlignCenter);
        grid->addWidget(galleryCaption(e.caption), 1, col);
        ++col;
    }
    // Cy's presence feeds two avatars here and the indicator that pieces() builds later under the
    // same id. Dana gets no message until the button is pressed.
    people_->setOnline("gallery-cy", true);

    auto* buttons = new QHBoxLayout;
    auto* minimalButton = AppButton::secondary("Minimal avatars", [this] {
        ProviderContainer& s = people_->scope();
        // The current value is read from the provider at each press, so the button keeps no state
        // of its own that could drift from the setting.
        const bool next = !s.read(minimalAvatarProvider);
        // The change is a task that nobody waits for here, so the report below tells the value
        // asked for, not that storing it has finished.
        fireAndForget("gallery.minimal", s.read(minimalAvatarProvider.notifier)->setEnabled(next));
        GalleryWindow::report(QStringLiteral("event minimal %1").arg(next ? "on" : "off"));
    });
    minimalButton->setObjectName("gallery.minimal");
    auto* presenceButton = AppButton::secondary("Toggle Dana online", [this] {
        static bool on = false;
        on = !on;
        people_->setOnline("gallery-dana", on);
        GalleryWindow::report(QStringLiteral("event presence %1").arg(on ? "online" : "offline"));
    });
    presenceButton->setObjectName("gallery.presence");
    buttons->addWidget(minimalButton);
    buttons->addWidget(presenceButton);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout;
    column->addLayout(grid);
    column->addLayout(buttons);
    return gallerySection("Avatars", column);
}

// Paints tiles for one to nine members directly from groupAvatarLayoutRects(), so the layout can
// be judged without real groups or pictures. The last cell is the real list avatar for a group id.
QWidget* PeopleMediaPage::groups()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // One tone per member position. The list must be at least as long as the largest set of
    // rectangles, because tones[i] is read without a range check.
    const QList<QColor> tones{QColor(0xE8B48A), QColor(0x8AB4E8), QColor(0xA8D08A), QColor(0xD08AA8), QColor(0xC8B0E0),
                              QColor(0xE0D08A), QColor(0x8AD0C8), QColor(0xB0A090), QColor(0xE09A8A)};
    for (int n = 1; n <= 9; ++n) {
        auto* tile = new QLabel;
        QImage image(56, 56, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath clip;
            // The corner radius is 0.24 of the side, 13.44 pixels at 56. As a clip it rounds the
            // backdrop and the outer member rectangles alike.
            clip.addRoundedRect(QRectF(0, 0, 56, 56), 0.24 * 56, 0.24 * 56);
            p.setClipPath(clip);
            p.fillRect(image.rect(), QColor(0xEDE8E0));
            const QList<QRectF> rects = groupAvatarLayoutRects(n);
            for (int i = 0; i < rects.size(); ++i) {
                // The layout gives fractions of the tile, scaled here to pixels: a width of 0.5
                // becomes 28.
                const QRectF r(rects[i].left() * 56, rects[i].top() * 56, rects[i].width() * 56, rects[i].height() * 56);
                // Half a pixel comes off each side, so a 28 pixel cell is painted 27 wide and
                // touching neighbours show one pixel of backdrop between them.
                p.fillRect(r.adjusted(0.5, 0.5, -0.5, -0.5), tones[i]);
            }
        }
        tile->setPixmap(QPixmap::fromImage(image));
        auto* cell = new QVBoxLayout;
        cell->addWidget(tile, 0, Qt::AlignCenter);
        cell->addWidget(galleryCaption(QString::number(n)));
        row->addLayout(cell);
    }
    auto* placeholder = new GroupChatListAvatar(people_->scope(), "gallery-group", 56);
    auto* cell = new QVBoxLayout;
    cell->addWidget(placeholder, 0, Qt::AlignCenter);
    cell->addWidget(galleryCaption("no picture"));
    row->addLayout(cell);
    row->addStretch(1);
    return gallerySection("Group tiles", row);
}

QWidget* PeopleMediaPage::pieces()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    auto* note = new SelfNoteAvatar(people_->scope(), 56);
    note->setObjectName("gallery.selfNote");
    row->addWidget(note);
    // The holder has no layout on purpose: both children stay at its top left corner, and the
    // overlay, created second, is stacked above the avatar.
    auto* holder = new QWidget;
    holder->setFixedSize(56, 56);
    UnifiedAvatarOptions s;
    s.name = "Ada";
    s.avatarUrl = people_->url("ada");
    s.size = 56;
    new UnifiedAvatar(people_->scope(), s, holder);
    new AvatarUploadingOverlay(56, std::nullopt, holder);
    row->addWidget(holder);
    auto* badge = new AgentBadge("Agent");
    badge->setObjectName("gallery.agentBadge");
    row->addWidget(badge, 0, Qt::AlignVCenter);
    // Follows the id that avatars() has already set online, so this line depends on that section
    // being built first to start as online.
    auto* line = new PresenceIndicator(people_->scope(), "gallery-cy", false);
    line->setMinimumWidth(80);
    row->addWidget(line, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return gallerySection("Notes, uploads and badges", row);
}

// Joins two views to one selection. A tap in either view runs toggle(), which changes the shared
// list, and then refresh(), which hands the new list to both. Neither view talks to the other.
QWidget* PeopleMediaPage::pickers()
{
    const QList<PickerEntry> entries{
        {.id = "u_ada", .title = "Ada Lovelace", .avatarUrl = people_->url("ada"), .kind = "friend", .subtitle = "London"},
        {.id = "u_bo", .title = "Bo Lindqvist", .avatarUrl = people_->url("bo"), .kind = "friend"},
        {.id = "u_zhang", .title = "张三", .kind = "friend", .subtitle = "zs"},
        {.id = "g_team", .title = "Design team", .kind = "group"},
        {.id = "me", .title = "Notes to self", .kind = "self"},
        {.id = "a_helper", .title = "Helper", .kind = "agent"},
    };
    // Shared because the callbacks live on after this method returns. It starts with one friend
    // chosen, so the strip is not empty at first.
    auto selected = std::make_shared<QStringList>(QStringList{"u_bo"});
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    // Adds an id that is absent and removes one that is present. Starting from u_bo, a tap on
    // u_ada gives u_bo, u_ada and reports "event pick u_ada on"; a second tap takes it out and
    // reports "off".
    auto toggle = [selected](const QString& id) {
        const bool on = !selected->contains(id);
        if (on) selected->push_back(id);
        else selected->removeAll(id);
        GalleryWindow::report(QStringLiteral("event pick %1 %2").arg(id, on ? "on" : "off"));
    };
    // The owner keeps the selection: both views show it, the strip in the order it was made.
    auto stripRef = std::make_shared<QPointer<SelectedTargetsStrip>>();
    // The callbacks have to exist before the widgets they refresh, so they hold these boxes, which
    // are filled after construction. The pointers inside do not own the widgets and turn null when
    // one is deleted.
    auto bodyRef = std::make_shared<QPointer<FriendMultiPickerBody>>();
    const auto refresh = [entries, selected, stripRef, bodyRef] {
        if (!*stripRef || !*bodyRef) return;
        // Looping over the selection on the outside keeps the order of choosing, not that of the
        // entries. An id without an entry is left out of the strip.
        QList<PickerEntry> chosen;
        for (const QString& id : *selected)
            for (const PickerEntry& e : entries)
                if (e.id == id) chosen.push_back(e);
        (*stripRef)->setSelected(chosen);
        (*bodyRef)->setSelectedIds(QSet<QString>(selected->begin(), selected->end()));
    };
    // The strip shows chosen entries, so a tap there takes the entry out through the same toggle.
    auto* strip = new SelectedTargetsStrip(people_->scope(), {}, [toggle, refresh](const QString& id) {
        toggle(id);
        refresh();
    });
    auto* body = new FriendMultiPickerBody(people_->scope(), {.entries = entries,
                                                        .onTap = [toggle, refresh](const QString& id) {
                                                            toggle(id);
                                                            refresh();
                                                        },
                                                        .sectionHeader = "Friends and groups",
                                                        .searchHint = "Search"});
    *stripRef = strip;
    *bodyRef = body;
    body->setObjectName("gallery.picker");
    body->setFixedSize(380, 420);
    body->searchField()->setObjectName("gallery.pickerSearch");
    strip->setFixedWidth(380);
    column->addWidget(strip);
    column->addWidget(body);
    auto* box = gallerySection("Picker", column);
    // Puts the initial choice into both views. It must follow the filling of the two boxes, or
    // refresh() would return at its first line.
    refresh();
    return box;
}

// Builds the filter view from a set of callbacks: one names a filter, one makes its page, and one
// is told of a choice.
QWidget* PeopleMediaPage::filters()
{
    using View = SwipeFilterView<QString>;
    View::Options o;
    o.filters = {"All", "Photos", "Videos", "Files", "Links", "Voice"};
    o.selected = "Photos";
    o.label = [](const QString& f) { return f; };
    o.page = [](const QString& f) {
        auto* page = new QLabel(QStringLiteral("%1 of this conversation").arg(f));
        page->setAlignment(Qt::AlignCenter);
        page->setFont(kitFont(AppTextStyles::bodyMedium()));
        return page;
    };
    // The options are complete before the view exists, so the callback reaches the view through
    // this box, filled right after construction.
    auto viewRef = std::make_shared<QPointer<View>>();
    // The view is told its own choice back through setSelected(), because the owner decides what
    // is selected.
    o.onSelect = [viewRef](const QString& f) {
        GalleryWindow::report(QStringLiteral("event filter %1").arg(f));
        if (*viewRef) (*viewRef)->setSelected(f);
    };
    auto* view = new View(o);
    *viewRef = view;
    view->setObjectName("gallery.swipe");
    view->setFixedSize(320, 240);
    for (int i = 0; i < view->labels().size(); ++i) view->labels()[i]->setObjectName(QStringLiteral("gallery.filter.%1").arg(i));
    auto* column = new QVBoxLayout;
    column->addWidget(view);
    return gallerySection("Swipe filter", column);
}

QWidget* PeopleMediaPage::motion()
{
    auto* row = new QGridLayout;
    row->setSpacing(12);
    // One controller joins the button to the ring: the target is built with it and the button
    // calls flash() on it. The page is its parent, so the plain pointer in the button's callback
    // outlasts the button.
    auto* controller = new LocateRingController(this);
    auto* card = new QLabel("Located file");
    card->setAlignment(Qt::AlignCenter);
    card->setFixedSize(120, 48);
    card->setStyleSheet("background: palette(base); border-radius: 12px");
    auto* ring = new LocateRingTarget(6, controller, card);
    ring->setObjectName("gallery.ring");
    row->addWidget(ring, 0, 0);
    auto* flash = AppButton::secondary("Locate", [controller] {
        controller->flash();
        GalleryWindow::report("event locate");
    });
    flash->setObjectName("gallery.locate");
    row->addWidget(flash, 0, 1, Qt::AlignVCenter);
    auto* dot = new QLabel("Running");
    dot->setFont(kitFont(AppTextStyles::bodyMedium(), 500));
    row->addWidget(new ActivityPulse(true, dot, 0.35), 1, 1, Qt::AlignVCenter);
    auto* held = new QLabel("Press and hold");
    held->setAlignment(Qt::AlignCenter);
    held->setFixedSize(120, 40);
    auto* hold = new LongPressHold(held);
    hold->setObjectName("gallery.hold");
    row->addWidget(hold, 1, 0, Qt::AlignVCenter);
    row->addWidget(ResultHero::success(window_, "Agent created", "It is ready to chat"), 2, 0, Qt::AlignTop);
    row->addWidget(ResultHero::failure(window_, "Not connected"), 2, 1, Qt::AlignTop);
    // Column 2 holds nothing. Giving it the stretch lets it take the spare width, so the two used
    // columns stay together on the left.
    row->setColumnStretch(2, 1);
    return gallerySection("Motion", row);
}

QWidget* PeopleMediaPage::cropper()
{
    auto* row = new QHBoxLayout;
    auto* open = AppButton::secondary("Adjust a photo", [this] { openCropper(); });
    open->setObjectName("gallery.openCropper");
    row->addWidget(open);
    row->addStretch(1);
    return gallerySection("Avatar cropper", row);
}

// Shows one tile per kind of icon address and look. The addresses start with the page server's
// origin, so serve() decides which icons are found.
QWidget* PeopleMediaPage::miniApps()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const QString origin = people_->origin();
    // The three flags follow the app in this order in the entries below, so the planner's false,
    // false, true means pinned.
    struct Entry {
        ZandelTileApp app;
        bool shadow, highlighted, pinned;
    };
    // The entries cover a plain PNG, an address with stray spaces and an upper-case ending, an
    // empty address, an icon that gives 404, and an app with no icon whose page address is not a
    // web one.
    const QList<Entry> entries{
        {{"notes.apps.halvorn.app", "Notes", origin + "/apps/notes.png", origin + "/notes/"}, true, false, false},
        {{"planner.apps.halvorn.app", "Trip planner", "  " + origin + "/apps/planner.SVG ", origin + "/planner"}, false, false, true},
        // No icon address: the site's favicon of the page's origin.
        {{"board.apps.halvorn.app", "Board", "", origin + "/board?x=1"}, false, true, false},
        // A stored name that only repeats the host, and an icon that is not there.
        {{"app-5f3a9c21d7e4.apps.halvorn.app", "app-5f3a9c21d7e4.apps.halvorn.app", origin + "/apps/gone.png", origin + "/x"},
         false, false, false},
        {{"sketch.apps.halvorn.app", "Sketchpad", "", "ftp://sketch.apps.halvorn.app"}, false, false, false},
    };
    int i = 0;
    for (const Entry& e : entries) {
        // The reports name the tile as shown (a stored name may give way to the short label).
        auto shown = std::make_shared<QPointer<ZandelTile>>();
        // The tile takes its callbacks while it is being built, so they look it up through the
        // box, which is filled just after, and do nothing once the tile is gone.
        auto* tile = new ZandelTile(people_->scope(), {.app = e.app, .width = 84, .shadow = e.shadow, .highlighted = e.highlighted,
                                                       .pinned = e.pinned, .onTap = [shown] {
                                                           if (*shown) GalleryWindow::report("event zandel tap " + (*shown)->shownName());
                                                       },
                                                       .onLongPress = [shown] {
                                                           if (*shown) GalleryWindow::report("event zandel hold " + (*shown)->shownName());
                                                       }});
        *shown = tile;
        tile->setObjectName(QStringLiteral("gallery.zandel.%1").arg(i++));
        row->addWidget(tile, 0, Qt::AlignTop);
    }
    row->addStretch(1);
    return gallerySection("Mini apps", row);
}

// Opens the cropper as a modal sheet and returns at once. A coroutine waits for the sheet's result
// and reports it, and a timer separately reports where the Done button ended up.
void PeopleMediaPage::openCropper()
{
    // scaled() ignores the aspect ratio by default, so the 160 by 160 portrait is stretched to 480
    // by 320. The square crop then has to leave out part of the width.
    QImage photo = QImage::fromData(galleryPortrait(QColor(0xF2C9A0), QColor(0x8A5A3C))).scaled(480, 320);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "png");
    auto* page = new ImageCropperPage(bytes, {.aspectRatio = 1.0});
    GalleryWindow::report("event cropper open");
    // The values come in as parameters, not captures: parameters are copied into the coroutine's
    // frame, while captures would die with the temporary lambda at the end of this statement,
    // before the sheet closes.
    fireAndForget("gallery.cropper", [](QPointer<PeopleMediaPage> self, ImageCropperPage* page) -> Task<void> {
        Task<QVariant> shown = pushModalSubPage(self, page, "Adjust avatar", DesktopModalSize::square);
        const QVariant result = co_await std::move(shown);
        // A result without picture bytes decodes to a null image, which is how a cancelled sheet
        // is told from a finished crop.
        const QImage cropped = QImage::fromData(result.toByteArray());
        GalleryWindow::report(cropped.isNull() ? QStringLiteral("event cropper cancelled")
                                               : QStringLiteral("event cropped %1x%2").arg(cropped.width()).arg(cropped.height()));
    }(this, page));
    // Where Done is, once the sheet has laid the page out.
    QPointer<ImageCropperPage> shown(page);
    QPointer<GalleryWindow> window(window_);
    // With the page as context, the timer is dropped if the page is deleted within the 300
    // milliseconds. The window is checked apart, since it is needed for mapping.
    QTimer::singleShot(300, page, [shown, window] {
        if (!shown || !window) return;
        if (auto* done = shown->findChild<AppButton*>("cropperDone")) {
            // The centre is converted from the button's own coordinates to the window's, so the
            // reported point can be used without knowing where the sheet lies.
            const QPoint c = done->mapTo(window, done->rect().center());
            GalleryWindow::report(QStringLiteral("at cropperDone %1 %2").arg(c.x()).arg(c.y()));
        }
    });
}

QWidget* PeopleMediaPage::reorder()
{
    auto* column = new QVBoxLayout;
    reorderBox_ = new QWidget;
    reorderBox_->setFixedWidth(420);
    // rebuildReorder() fetches this layout and uses it without a null check, so it must be in
    // place before the first call.
    new QVBoxLayout(reorderBox_);
    rebuildReorder();
    column->addWidget(reorderBox_);
    auto* gripRow = new QHBoxLayout;
    gripRow->addWidget(new ReorderGrip(18));
    auto* hovered = new ReorderGrip(18);
    // Forces the hovered look, so both states of the grip can be seen side by side without a
    // mouse.
    hovered->setHovered(true);
    gripRow->addWidget(hovered);
    gripRow->addWidget(galleryCaption("Reorder grips"));
    gripRow->addStretch(1);
    column->addLayout(gripRow);
    return gallerySection("Reorder grid", column);
}

// The owner keeps the order: a swap trades two entries and the grid is built again.
void PeopleMediaPage::rebuildReorder()
{
    QLayout* box = reorderBox_->layout();
    // takeAt() hands the item over to the caller, and deleting an item does not delete its widget,
    // so both are released here. The widget goes by deleteLater(), as it may still have events to
    // finish.
    while (QLayoutItem* item = box->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    QList<QWidget*> cards;
    for (const QString& name : cardOrder_) {
        auto* card = new QLabel(name);
        card->setAlignment(Qt::AlignCenter);
        card->setFixedSize(120, 72);
        card->setStyleSheet("background: palette(base); border-radius: 12px");
        cards.append(card);
    }
    // The plus tile is passed as trailing and kept out of the cards, because the cards must line
    // up one to one with cardOrder_.
    auto* add = new QLabel("+");
    add->setAlignment(Qt::AlignCenter);
    add->setFixedSize(120, 72);
    add->setStyleSheet("border: 1px dashed palette(mid); border-radius: 12px");
    // The two positions index cardOrder_: a swap of 0 and 2 turns A, B, C, D into C, B, A, D.
    auto* grid = new ReorderableCardGrid({.cards = cards, .trailing = {add}, .onSwap = [this](int from, int to) {
                                              cardOrder_ = swappedInList(cardOrder_, from, to);
                                              GalleryWindow::report(QStringLiteral("event swap %1 %2").arg(from).arg(to));
                                              // The grid is still running this callback, so
                                              // replacing it waits for the next turn of the event
                                              // loop. With the page as context, the call is
                                              // dropped if the page goes first.
                                              QTimer::singleShot(0, this, [this] { rebuildReorder(); });
                                          },
                                          .spacing = 16, .runSpacing = 16});
    grid->setObjectName("gallery.reorderGrid");
    box->addWidget(grid);
}

QWidget* PeopleMediaPage::education()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(32);
    auto* marks = new QVBoxLayout;
    marks->addWidget(new AppIdentityBlock("Chat with people and your agents"), 0, Qt::AlignHCenter);
    auto* icons = new QHBoxLayout;
    icons->addWidget(new AppBrandIcon(64));
    // The colour is read from the window's palette once, while building, so a new theme shows here
    // when the page is built again.
    icons->addWidget(new BrandMark(":/kit/app_icon.svg", 28, KitRoles::textSecondary(AppPaletteContext::palette(window_))));
    marks->addLayout(icons);
    marks->addStretch(1);
    row->addLayout(marks);
    auto* zandel = new ZandelEducation;
    zandel->setFixedWidth(340);
    row->addWidget(zandel, 0, Qt::AlignTop);
    auto* agents = new LocalAgentsEducation;
    agents->setFixedWidth(340);
    row->addWidget(agents, 0, Qt::AlignTop);
    row->addStretch(1);
    return gallerySection("Brand and education", row);
}
