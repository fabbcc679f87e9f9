// What a screen reader meets on the program's main screens: every control (focusable,
// pressable or with a tooltip) has a role that says what it is and a name. The controls still
// without one are listed in accessibility_gaps.txt; a listed control that is now sound fails
// too, so the list only shrinks.
#include "tests/app/root/program_fixture.h"

#include "app/core/db/caches/friends_cache_repository.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/features/auth/presentation/dial_picker.h"
#include "app/features/auth/presentation/phone_auth_page.h"
#include "app/features/auth/presentation/qr_login_page.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/logic/transcript/transcript_rows.h"
#include "app/features/chat/presentation/room/chat_room_header.h"
#include "app/features/chat/presentation/transcript/transcript_accessible.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/presentation/contacts_page_desktop.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "app/features/moments/presentation/comments_section_desktop.h"
#include "app/features/moments/presentation/moment_card_desktop.h"
#include "app/features/moments/presentation/moments_page_desktop.h"
#include "app/features/moments/presentation/publish_moment_dialog.h"
#include "app/features/settings/presentation/desktop_settings_window.h"
#include "app/features/shell/presentation/shell_stand_ins.h"
#include "app/features/shell/presentation/list_panes.h"
#include "app/features/shell/presentation/side_rail.h"
#include "app/l10n/app_localizations.h"
#include "platform/widgets/modal_route.h"
#include "tests/support/fake_service/local_service.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QFile>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <set>

using namespace testsupport;

namespace {

TEST(AccessibilityCases, RunEachInItsOwnSession)
{
    runProgramCases("AccessibilityProgramTest");
}

// Whether every one of expected stands in names, in that order (other stops may come between).
bool inOrder(const QStringList& names, const QStringList& expected)
{
    qsizetype at = 0;
    for (const QString& name : names)
        if (at < expected.size() && name == expected.at(at)) ++at;
    return at == expected.size();
}

bool vagueRole(QAccessible::Role role, const QString& name)
{
    switch (role) {
    case QAccessible::NoRole:
    case QAccessible::Client: // read out as a filler
        return true;
    case QAccessible::Pane:
    case QAccessible::Grouping:
        return name.isEmpty();
    default:
        return false;
    }
}

bool isControl(QAccessibleInterface* iface)
{
    if (iface->state().focusable) return true;
    if (QAccessibleActionInterface* actions = iface->actionInterface())
        for (const QString& action : actions->actionNames())
            if (action == QAccessibleActionInterface::pressAction() || action == QAccessibleActionInterface::toggleAction() ||
                action == QAccessibleActionInterface::showMenuAction())
                return true;
    auto* widget = qobject_cast<QWidget*>(iface->object());
    return widget && (!widget->toolTip().isEmpty() || (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor));
}

// One line per unsound control: "screen | class#objectName | what it shows | the fault".
void collect(QAccessibleInterface* iface, const QString& screen, std::set<QString>& found, int& controls, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64 || iface->state().invisible) return;
    if (isControl(iface)) {
        ++controls;
        const QString name = iface->text(QAccessible::Name).trimmed();
        const bool vague = vagueRole(iface->role(), name);
        // A glyph alone ("+", "✓") reads as nothing a user can act on.
        const bool glyph = !name.isEmpty() && std::none_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
        if (qEnvironmentVariableIsSet("HALVORN_ACCESSIBILITY_DUMP"))
            std::printf("[accessibility] %s %s#%s role %d '%s'\n", qPrintable(screen), iface->object() ? iface->object()->metaObject()->className() : "?",
                        iface->object() ? qPrintable(iface->object()->objectName()) : "", int(iface->role()), qPrintable(name));
        if (vague || name.isEmpty() || glyph) {
            QObject* object = iface->object();
            auto* widget = qobject_cast<QWidget*>(object);
            QString shows = name.isEmpty() && widget ? widget->toolTip() : name;
            shows = shows.simplified().left(40);
            const QString who = QString("%1#%2").arg(object ? QString::fromLatin1(object->metaObject()->className()) : QString("?"),
                                                     object ? object->objectName() : QString());
            const QString fault = vague && name.isEmpty() ? "vague role, no name" : vague ? "vague role" : glyph ? "glyph name" : "no name";
            found.insert(QString("%1 | %2 | %3 | %4").arg(screen, who, shows, fault));
        }
    }
    for (int i = 0; i < iface->childCount(); ++i) collect(iface->child(i), screen, found, controls, depth + 1);
}

// How many objects under iface say they hold the keyboard focus.
int focusedCount(QAccessibleInterface* iface, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64 || iface->state().invisible) return 0;
    int n = iface->state().focused ? 1 : 0;
    for (int i = 0; i < iface->childCount(); ++i) n += focusedCount(iface->child(i), depth + 1);
    return n;
}

std::set<QString> knownGaps()
{
    QFile file(QStringLiteral(HALVORN_ACCESSIBILITY_GAPS));
    std::set<QString> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        const QString kept = line.trimmed();
        if (!kept.isEmpty() && !kept.startsWith('#')) lines.insert(kept);
    }
    return lines;
}

class AccessibilityProgramTest : public ProgramFixture {
protected:
    template <typename W> W* visible() const
    {
        for (W* w : window().findChildren<W*>())
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Switches the a11y bus on as a screen reader does; false when the bridge is not installed.
    static bool bridgeSwitchedOn()
    {
        // Debian's own interpreter: pyatspi is a system package.
        QProcess probe;
        probe.start("/usr/bin/python3", {"-c", "import pyatspi"});
        const bool pyatspi = probe.waitForFinished(20'000) && probe.exitCode() == 0;
        if (!pyatspi || !QFile::exists("/usr/libexec/at-spi-bus-launcher")) return false;
        QDBusInterface status("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties");
        status.call("Set", "org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(true)));
        return true;
    }
    // What pyatspi in another process reads of this program (atspi_read.py's lines).
    bool readOverBus(QString& out)
    {
        // The reader's calls are answered by this process's event loop while it runs.
        QProcess reader;
        reader.start("/usr/bin/python3", {QStringLiteral(HALVORN_ATSPI_READER), QString::number(QCoreApplication::applicationPid())});
        if (!settleUntil([&] { return reader.state() == QProcess::NotRunning; }, 120'000)) {
            ADD_FAILURE() << "the reader did not finish";
            return false;
        }
        out = QString::fromUtf8(reader.readAllStandardOutput());
        EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
        return true;
    }
    // A key as the user presses it: to the focused widget, else to the window.
    void press(int key, Qt::KeyboardModifiers mods = {})
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window(), static_cast<Qt::Key>(key), mods);
        settle(100);
    }
    void type(const QString& text)
    {
        QTest::keyClicks(QApplication::focusWidget(), text);
        settle(100);
    }
    static QString nameOf(QWidget* w)
    {
        QAccessibleInterface* iface = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
        return iface ? iface->text(QAccessible::Name) : QString();
    }
    // Tab until done() holds for the focused widget; false after a round without it.
    bool tabTo(const std::function<bool(QWidget*)>& done, Qt::KeyboardModifiers mods = {})
    {
        for (int i = 0; i < 40; ++i) {
            if (QApplication::focusWidget() && done(QApplication::focusWidget())) return true;
            press(Qt::Key_Tab, mods);
        }
        return false;
    }
    // The names of the Tab stops met from the focus on, one round (a stop met again ends it).
    QStringList tabOrder()
    {
        QStringList names;
        QList<QWidget*> met;
        QWidget* last = nullptr;
        for (int i = 0; i < 40; ++i) {
            press(Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            // Back at the first stop from another one (a line of links keeps Tab while it walks them).
            if (!focus || (!met.isEmpty() && focus == met.front() && last != focus)) break;
            last = focus;
            if (!met.contains(focus)) {
                met.append(focus);
                names << nameOf(focus);
            }
        }
        return names;
    }
    // A key through the window system, as the user's keyboard sends it: shortcuts and the focus
    // widget see it as they see a real press.
    void windowKey(int key, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(window().windowHandle(), static_cast<Qt::Key>(key), mods);
        settle(100);
    }
    // Opens the conversation of that title from the list with Space, as the keyboard does.
    void openChatByKeys(const QString& title)
    {
        QModelIndex row;
        ChatListColumn* column = nullptr;
        ASSERT_TRUE(settleUntil([&] {
            column = visible<ChatListColumn>();
            QAbstractItemModel* model = column ? column->listView()->model() : nullptr;
            for (int i = 0; model && i < model->rowCount(); ++i)
                if (model->index(i, 0).data().toString() == title) row = model->index(i, 0);
            return row.isValid();
        })) << "no conversation " << title.toStdString();
        column->listView()->setFocus(Qt::TabFocusReason);
        column->listView()->setCurrentIndex(row);
        windowKey(Qt::Key_Space);
        ASSERT_TRUE(settleUntil([&] { return visible<ChatRoomTitle>() && visible<ChatRoomTitle>()->titleText() == title; })) << "no chat opened";
    }
    QWidget* named(const QString& objectName) const
    {
        for (QWidget* w : window().findChildren<QWidget*>(objectName))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Walks every top-level window the program shows (the main one and any menu open over it).
    // A menu is walked alone: the window under it was walked already.
    void walk(const QString& screen, QWidget* only = nullptr)
    {
        settle(400);
        int controls = 0;
        std::set<QString> here;
        for (QWidget* top : only ? QWidgetList{only} : QApplication::topLevelWidgets())
            if (top->isVisible()) collect(QAccessible::queryAccessibleInterface(top), screen, here, controls);
        std::printf("[accessibility] %-14s %3d controls, %3zu unsound\n", qPrintable(screen), controls, here.size());
        seen_.insert(screen);
        found_.insert(here.begin(), here.end());
    }
    void TearDown() override
    {
        if (seen_.isEmpty()) return;
        const std::set<QString> gaps = knownGaps();
        for (const QString& line : found_)
            EXPECT_TRUE(gaps.count(line)) << "unlisted: " << line.toStdString();
        for (const QString& line : gaps)
            if (seen_.contains(line.section(" | ", 0, 0).trimmed()))
                EXPECT_TRUE(found_.count(line)) << "mended, drop the line: " << line.toStdString();
    }

    // The moments tab with the first page of the demo feed built, and a card's composer open as
    // a reply with a word typed, so its chip, emoji and send buttons show too.
    MomentsPageDesktop* momentsWithAReplyOpen()
    {
        go(app_paths::moments);
        MomentsPageDesktop* page = nullptr;
        EXPECT_TRUE(settleUntil([&] { return (page = visible<MomentsPageDesktop>()) && page->cards().size() > 2; })) << "no moments";
        if (!page) return nullptr;
        MomentCardDesktop* commented = nullptr;
        for (MomentCardDesktop* card : page->cards())
            if (!commented && !card->comments()->rows().isEmpty()) commented = card;
        EXPECT_TRUE(commented) << "no card with comments near the top";
        if (!commented) return page;
        page->scrollArea()->ensureWidgetVisible(commented->comments());
        settle(100);
        QWidget* row = commented->comments()->rows().first();
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        EXPECT_TRUE(settleUntil([&] { return commented->comments()->composerOpen() && commented->comments()->input()->hasFocus(); }));
        QTest::keyClicks(commented->comments()->input(), QStringLiteral("yes"));
        settle(100);
        return page;
    }
    std::optional<MomentItem> feedMoment(const QString& id) const
    {
        const AsyncValue<MomentList> value = scope().read(momentFeedProvider);
        if (value.valueOrNull())
            for (const MomentItem& m : *value.valueOrNull())
                if (m.id == id) return m;
        return std::nullopt;
    }

    QSet<QString> seen_;
    std::set<QString> found_;
};

TEST_F(AccessibilityProgramTest, MainScreensNameEveryControl)
{
    startProgram();
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("welcomePage")) != nullptr; })) << "no welcome page";
    walk("welcome");
    // The consent line's two documents are links of their own, each with its press action.
    QAccessibleInterface* consent = QAccessible::queryAccessibleInterface(named(QStringLiteral("legalConsentLine")));
    ASSERT_EQ(consent->childCount(), 2);
    for (const auto& [i, text] : {std::pair{0, appL10n().authTermsOfService()}, std::pair{1, appL10n().authPrivacyPolicy()}}) {
        EXPECT_EQ(consent->child(i)->role(), QAccessible::Link);
        EXPECT_EQ(consent->child(i)->text(QAccessible::Name), text);
        EXPECT_TRUE(consent->child(i)->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }

    QTest::keyClick(named(QStringLiteral("auth.pickPhone")), Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("auth.pickPhone")) == nullptr; })) << "no phone page";
    walk("phone");

    // The country picker: its rows read their country and code, Down from the search field
    // walks them and Enter chooses one.
    auto* phone = visible<PhoneAuthPage>();
    ASSERT_NE(phone, nullptr);
    const QString before = phone->dial().dial;
    phone->dialButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(phone->dialButton(), Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return visible<DialPickerOverlay>() != nullptr; })) << "no country picker";
    walk("country picker", visible<DialPickerOverlay>());
    QWidget* search = QApplication::focusWidget();
    ASSERT_TRUE(search && visible<DialPickerOverlay>()->isAncestorOf(search)) << "the picker's search field has no focus";
    QTest::keyClick(search, Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QAccessibleInterface* chosen = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    ASSERT_EQ(chosen->role(), QAccessible::ListItem) << "Down reached no row";
    const QString name = chosen->text(QAccessible::Name);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return visible<DialPickerOverlay>() == nullptr; })) << "Enter chose nothing";
    phone = visible<PhoneAuthPage>();
    EXPECT_TRUE(name.endsWith(QLatin1Char(' ') + phone->dial().dial)) << name.toStdString() << " vs " << phone->dial().dial.toStdString();
    EXPECT_NE(phone->dial().dial, before) << "the second row is another country";

    router().push(app_paths::authVerify, QVariant::fromValue(AuthCredential::phone(kDemoPhoneA)));
    settle(400);
    walk("code");

    router().go(app_paths::welcome);
    ASSERT_TRUE(settleUntil([&] { return visible<ScanLoginCornerIcon>() != nullptr; }));
    ScanLoginCornerIcon* scan = visible<ScanLoginCornerIcon>();
    QTest::mouseClick(scan, Qt::LeftButton, {}, scan->rect().center());
    ASSERT_TRUE(settleUntil([&] { return visible<QrLoginPage>() != nullptr; })) << "no QR page";
    walk("qr");
    // The QR page holds the focus on a Tab stop of its own, Tab moves it, and the code is a named image.
    ASSERT_TRUE(settleUntil([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && visible<QrLoginPage>() && visible<QrLoginPage>()->isAncestorOf(focus);
    })) << "nothing on the QR page has the focus";
    // A few Tabs leave the first stop (a line of links keeps Tab while it walks its links).
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < 4 && QApplication::focusWidget() == first; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), first) << "Tab does nothing on the QR page";
    QWidget* code = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        for (QWidget* w : visible<QrLoginPage>()->findChildren<QWidget*>())
            if (w->isVisible() && w->objectName().startsWith(QStringLiteral("qr_login.qr."))) code = w;
        return code != nullptr;
    })) << "no QR code shown";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(code)->role(), QAccessible::Graphic);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(code)->text(QAccessible::Name).isEmpty());

    signIn(kDemoPhoneA);
    ChatListColumn* column = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (column = visible<ChatListColumn>()) && column->listView()->model()->rowCount() > 0; }));
    walk("chats");
    // The top window is a frame, and after sign-in it holds the focus in exactly one object.
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(&window());
    EXPECT_EQ(top->role(), QAccessible::Window);
    EXPECT_TRUE(settleUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == &window(); }))
        << "nothing has the focus after sign-in";
    EXPECT_EQ(QApplication::activeWindow(), &window());
    EXPECT_EQ(focusedCount(top), 1);

    QAbstractItemView* list = column->listView();
    // One conversation by name: the list's order among equal times is not fixed.
    QModelIndex firstRow;
    ASSERT_TRUE(settleUntil([&] {
        for (int i = 0; i < list->model()->rowCount(); ++i)
            if (list->model()->index(i, 0).data().toString() == QStringLiteral("Ben Demo")) firstRow = list->model()->index(i, 0);
        return firstRow.isValid();
    })) << "no conversation with Ben Demo";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(firstRow).center());
    ASSERT_TRUE(settleUntil([&] { return visible<ChatRoomTitle>() != nullptr; })) << "no chat opened";
    walk("chat");

    visible<SideRail>()->tapAvatar();
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("desktopContextMenu")) != nullptr; })) << "no avatar menu";
    walk("avatar menu", named(QStringLiteral("desktopContextMenu")));
    QTest::keyClick(named(QStringLiteral("desktopContextMenu")), Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("desktopContextMenu")) == nullptr; }));

    // The settings window, opened from the avatar menu's row by its press action.
    visible<SideRail>()->tapAvatar();
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("desktopContextMenu")) != nullptr; }));
    QAccessibleInterface* settingsRow = nullptr;
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(named(QStringLiteral("desktopContextMenu")));
    for (int i = 0; i < card->childCount(); ++i)
        if (card->child(i)->text(QAccessible::Name) == appL10n().settingsDoorGeneral()) settingsRow = card->child(i);
    ASSERT_TRUE(settingsRow && settingsRow->actionInterface()) << "no settings row in the avatar menu";
    settingsRow->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(settleUntil([&] { return DesktopSettingsWindow::openIn(&window()) != nullptr; })) << "no settings window";
    walk("settings");
    QTest::keyClick(DesktopSettingsWindow::openIn(&window()), Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return DesktopSettingsWindow::openIn(&window()) == nullptr; })) << "Escape left the settings open";

    // A right click arrives as a context menu event; the row is found again, as new messages
    // may have moved it.
    // The list may be mid-refresh or rebuilt by then: both are fetched afresh until the row is back.
    QModelIndex row;
    ASSERT_TRUE(settleUntil([&] {
        row = QModelIndex();
        column = visible<ChatListColumn>();
        if (!column) return false;
        list = column->listView();
        for (int i = 0; i < list->model()->rowCount(); ++i)
            if (list->model()->index(i, 0).data().toString() == QStringLiteral("Ben Demo")) row = list->model()->index(i, 0);
        return row.isValid();
    })) << "no conversation with Ben Demo after the menu";
    // In view first: the list may have grown or moved the row below its fold.
    list->scrollTo(row);
    settle(200);
    for (int attempt = 0; attempt < 5 && !named(QStringLiteral("desktopContextMenu")); ++attempt) {
        const QPoint at = list->visualRect(row).center();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &menu);
        settle(300);
    }
    ASSERT_TRUE(named(QStringLiteral("desktopContextMenu"))) << "no conversation menu";
    walk("chat menu", named(QStringLiteral("desktopContextMenu")));
    QTest::keyClick(named(QStringLiteral("desktopContextMenu")), Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("desktopContextMenu")) == nullptr; }));
}

// The moments tab's controls: each is named and typed (hearts and comment pills by what they
// show, the floating Refresh and Post moment, the composer's buttons), and its pills and floating
// buttons run on Tab and Space as on a click.
TEST_F(AccessibilityProgramTest, TheMomentsTabNamesEveryControlAndRunsOnTheKeyboard)
{
    const AppLocalizations& l = appL10n();
    startProgram();
    signIn(kDemoPhoneA);
    MomentsPageDesktop* page = momentsWithAReplyOpen();
    ASSERT_TRUE(page);
    walk("moments");

    // Tab from the top of the page reaches the first card's heart; Space likes and unlikes it,
    // and the heart's name follows.
    page->scrollArea()->verticalScrollBar()->setValue(0);
    settle(100);
    const QString id = page->shownMoments().first().id;
    MomentCardDesktop* first = page->showMoment(id);
    ASSERT_TRUE(first);
    const bool liked = first->moment().likedByMe;
    const int64_t likes = first->moment().reactionCount;
    const auto heartName = [&](bool on, int64_t count) { return on ? l.momentsLikedSemantic(int(count)) : l.momentsLikeSemantic(int(count)); };
    EXPECT_EQ(nameOf(first->likePill()), heartName(liked, likes));
    EXPECT_EQ(nameOf(first->commentPill()), l.momentsCommentSemantic(int(first->moment().commentCount)));
    page->refreshFab()->setFocus(Qt::TabFocusReason);
    QStringList met;
    const auto heartOf = [&](QWidget* w) {
        met << nameOf(w);
        MomentCardDesktop* card = page->cardFor(id);
        return card && w == card->likePill();
    };
    ASSERT_TRUE(tabTo(heartOf)) << "Tab never reaches the first heart: " << met.join(" | ").toStdString();
    press(Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return feedMoment(id) && feedMoment(id)->likedByMe != liked; })) << "Space on the heart changed nothing";
    const int64_t now = feedMoment(id)->reactionCount;
    EXPECT_EQ(now, liked ? std::max<int64_t>(0, likes - 1) : likes + 1);
    EXPECT_TRUE(settleUntil([&] { return nameOf(page->cardFor(id)->likePill()) == heartName(!liked, now); }))
        << nameOf(page->cardFor(id)->likePill()).toStdString();
    EXPECT_EQ(QApplication::focusWidget(), page->cardFor(id)->likePill()) << "the heart lost the focus";
    press(Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return feedMoment(id)->likedByMe == liked; })) << "a second Space did not take the heart back";

    // Space on the comment pill opens the composer with the keyboard in it.
    ASSERT_TRUE(tabTo([&](QWidget* w) { return page->cardFor(id) && w == page->cardFor(id)->commentPill(); }));
    press(Qt::Key_Space);
    EXPECT_TRUE(settleUntil([&] { return page->cardFor(id)->comments()->composerOpen() && page->cardFor(id)->comments()->input()->hasFocus(); }))
        << "Space on the comment pill opened no composer";
    press(Qt::Key_Escape);

    // The floating buttons: Refresh reloads the feed, Post moment opens the dialog.
    const std::size_t loads = fake.requests("GET", "/v1/moments").size();
    page->refreshFab()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QAccessible::queryAccessibleInterface(page->refreshFab())->role(), QAccessible::Button);
    EXPECT_EQ(nameOf(page->refreshFab()), l.momentsRefresh());
    press(Qt::Key_Space);
    EXPECT_TRUE(settleUntil([&] { return fake.requests("GET", "/v1/moments").size() > loads && !page->refreshing(); })) << "Space on Refresh did not reload";
    ASSERT_TRUE(tabTo([&](QWidget* w) { return w == page->publishFab(); })) << "Tab never reaches Post moment";
    EXPECT_EQ(nameOf(page->publishFab()), l.momentsPublish());
    press(Qt::Key_Space);
    EXPECT_TRUE(settleUntil([&] { return visible<PublishMomentBody>() != nullptr; })) << "Space on Post moment opened no dialog";
}

// The moments tab as a screen reader reads it over the bus: every control there has a name and
// a role that says what it is; a card reads its author, time and text; the hearts say their
// state and count.
TEST_F(AccessibilityProgramTest, TheBridgeReadsTheMomentsTabsControlsByNameAndRole)
{
    if (!bridgeSwitchedOn()) GTEST_SKIP() << "the AT-SPI bridge is missing: install at-spi2-core and python3-pyatspi";
    const AppLocalizations& l = appL10n();
    startProgram();
    signIn(kDemoPhoneA);
    MomentsPageDesktop* page = momentsWithAReplyOpen();
    ASSERT_TRUE(page);
    ASSERT_TRUE(QAccessible::isActive()) << "the bridge did not come up";
    QString out;
    ASSERT_TRUE(readOverBus(out));
    const QStringList lines = out.split('\n');
    QStringList unsound;
    QStringList controls;
    for (const QString& line : lines) {
        if (!line.startsWith(QStringLiteral("control\t"))) continue;
        const QStringList parts = line.split('\t');
        const QString role = parts.value(1);
        const QString name = parts.value(2).trimmed();
        controls << role + QStringLiteral(": ") + name;
        const bool vague = role == QStringLiteral("filler") || role == QStringLiteral("unknown") || role == QStringLiteral("redundant object")
            || (role == QStringLiteral("panel") && name.isEmpty());
        if (vague || name.isEmpty()) unsound << line;
    }
    EXPECT_TRUE(unsound.isEmpty()) << "unnamed or untyped on the bus:\n" << unsound.join('\n').toStdString();
    const auto has = [&](const QString& role, const QString& name) { return controls.contains(role + QStringLiteral(": ") + name); };
    EXPECT_TRUE(has(QStringLiteral("push button"), l.momentsRefresh())) << controls.join('\n').toStdString();
    EXPECT_TRUE(has(QStringLiteral("push button"), l.momentsPublish()));
    EXPECT_TRUE(has(QStringLiteral("push button"), l.chatSend()));
    EXPECT_TRUE(has(QStringLiteral("push button"), l.momentsCommentEmoji()));
    EXPECT_TRUE(has(QStringLiteral("push button"), l.momentsReplyCancel()));
    for (MomentCardDesktop* card : page->cards()) {
        if (!card->isVisible()) continue;
        const MomentItem& m = card->moment();
        EXPECT_TRUE(has(QStringLiteral("push button"), m.likedByMe ? l.momentsLikedSemantic(int(m.reactionCount)) : l.momentsLikeSemantic(int(m.reactionCount))))
            << "the heart of " << m.id.toStdString();
        EXPECT_TRUE(has(QStringLiteral("push button"), l.momentsCommentSemantic(int(m.commentCount)))) << "the comment pill of " << m.id.toStdString();
        QStringList parts{card->nameLabel()->text(), card->timeLabel()->text(), m.text.simplified()};
        parts.removeAll(QString());
        const QString reads = parts.join(QStringLiteral(", "));
        EXPECT_TRUE(lines.contains(QStringLiteral("item\t") + reads)) << "the card does not read " << reads.toStdString();
    }
}

// The painted controls act as they read: Space on a focused rail tab opens its page, the
// bridge's press action does the same, and Space on the conversation the arrows reached opens it.
TEST_F(AccessibilityProgramTest, PaintedControlsRunOnTheKeyboardAndThePressAction)
{
    startProgram();
    signIn(kDemoPhoneA);
    SideRail* rail = visible<SideRail>();
    ASSERT_NE(rail, nullptr);
    rail->tabItem(1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rail->tabItem(1), Qt::Key_Space);
    EXPECT_TRUE(settleUntil([&] { return router().path().startsWith(app_paths::contacts); })) << router().path().toStdString();
    rail = visible<SideRail>();
    QAccessibleInterface* chats = QAccessible::queryAccessibleInterface(rail->tabItem(0));
    ASSERT_TRUE(chats && chats->actionInterface());
    EXPECT_EQ(chats->role(), QAccessible::PageTab);
    EXPECT_EQ(chats->text(QAccessible::Name), QStringLiteral("Chat"));
    chats->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(settleUntil([&] { return router().path().startsWith(app_paths::chat); })) << router().path().toStdString();
    EXPECT_TRUE(settleUntil([&] { return visible<SideRail>() && QAccessible::queryAccessibleInterface(visible<SideRail>()->tabItem(0))->state().selected; }));

    ChatListColumn* column = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (column = visible<ChatListColumn>()) && column->listView()->model()->rowCount() > 1; }));
    QAbstractItemView* list = column->listView();
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Down);
    const QString title = list->currentIndex().data().toString();
    ASSERT_FALSE(title.isEmpty());
    EXPECT_TRUE(list->currentIndex().data(Qt::AccessibleTextRole).toString().startsWith(title + QStringLiteral(", ")))
        << "the row reads its title alone";
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(settleUntil([&] { return visible<ChatRoomTitle>() && visible<ChatRoomTitle>()->titleText() == title; }))
        << "Space opened no chat";
}

// With the keyboard alone: sign in with the phone code, visit every rail tab, open a chat, write
// and send, copy the message from its menu, choose from the composer's action menu, and close
// each with Escape; each screen's Tab order is asserted on the way.
TEST_F(AccessibilityProgramTest, AKeyboardAloneSignsInWritesSendsAndCopies)
{
    startProgram();
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("welcomePage")) != nullptr; }));
    const AppLocalizations& l = appL10n();
    const QString consent = l.authConsentPrefix() + l.authTermsOfService() + QStringLiteral(" · ") + l.authPrivacyPolicy();
    const QStringList welcome = tabOrder();
    EXPECT_TRUE(inOrder(welcome, {l.authCredentialPhone(), l.authCredentialEmail(), consent, l.authCredentialScan()})) << welcome.join(" | ").toStdString();
    ASSERT_TRUE(tabTo([](QWidget* w) { return w->objectName() == QStringLiteral("auth.pickPhone"); })) << "Tab never reaches the phone choice";
    press(Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return visible<PhoneAuthPage>() && QApplication::focusWidget(); })) << "no phone page";
    // From the number field: the rest of the page, the consent line, Back, then the dial code.
    const QStringList phone = tabOrder();
    EXPECT_TRUE(inOrder(phone, {consent, l.modalBackTooltip(), visible<PhoneAuthPage>()->dial().dial})) << phone.join(" | ").toStdString();

    // The dial code: its picker, searched and chosen with Down and Enter.
    ASSERT_TRUE(tabTo([](QWidget* w) { return w->objectName() == QStringLiteral("auth.dialButton"); }));
    press(Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return visible<DialPickerOverlay>() != nullptr; }));
    type(QStringLiteral("United States"));
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return visible<DialPickerOverlay>() == nullptr; }));
    ASSERT_EQ(visible<PhoneAuthPage>()->dial().dial, QStringLiteral("+1"));
    ASSERT_TRUE(settleUntil([&] { return QApplication::focusWidget() && visible<PhoneAuthPage>()->isAncestorOf(QApplication::focusWidget()); }));
    type(kDemoPhoneA.mid(2));
    press(Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return service->lastCode(kDemoPhoneA).has_value() && named(QStringLiteral("verifyCodePage")); })) << "no code sent";
    ASSERT_TRUE(settleUntil([&] { return QApplication::focusWidget() && named(QStringLiteral("verifyCodePage"))->isAncestorOf(QApplication::focusWidget()); }));
    type(*service->lastCode(kDemoPhoneA));
    ASSERT_TRUE(settleUntil([&] { return router().path().startsWith(app_paths::chat) && visible<SideRail>(); })) << router().path().toStdString();

    // Signed in: the Chat tab holds the focus; every page tab is a Tab away from the one before.
    ASSERT_TRUE(settleUntil([&] { return visible<SideRail>() && QApplication::focusWidget() == visible<SideRail>()->tabItem(0); }))
        << "the Chat tab has no focus after sign-in";
    // The rail top to bottom, then the list column.
    QStringList railNames;
    for (int i = 0; i < static_cast<int>(railTabs().size()); ++i) railNames << nameOf(visible<SideRail>()->tabItem(i));
    const QStringList chats = tabOrder();
    EXPECT_TRUE(inOrder(chats, railNames.mid(1) + QStringList{l.chatSearchHint(), l.chatDefaultSessionName()}))
        << chats.join(" | ").toStdString();
    ASSERT_TRUE(tabTo([&](QWidget* w) { return visible<SideRail>() && w == visible<SideRail>()->tabItem(0); }));
    QStringList visited;
    for (int i = 0; i < 12; ++i) {
        press(Qt::Key_Tab);
        QAccessibleInterface* at = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        if (!at || at->role() != QAccessible::PageTab || !visible<SideRail>()->isAncestorOf(QApplication::focusWidget())) break;
        const QString before = router().path();
        press(Qt::Key_Space);
        EXPECT_TRUE(settleUntil([&] { return router().path() != before; })) << "Space on " << at->text(QAccessible::Name).toStdString();
        visited << router().path();
        EXPECT_TRUE(settleUntil([&] { return QApplication::focusWidget() && QAccessible::queryAccessibleInterface(QApplication::focusWidget())->state().selected; }))
            << "the chosen tab lost the focus";
    }
    EXPECT_EQ(visited, (QStringList{"/contacts", "/moments", "/downloads", "/zandel", "/local-agents"})) << "the page tabs are not one Tab apart";

    // Back to the chats with Shift+Tab, then the list: Down to Ben Demo, Space opens him.
    ASSERT_TRUE(tabTo([&](QWidget* w) { return visible<SideRail>() && w == visible<SideRail>()->tabItem(0); }, Qt::ShiftModifier));
    press(Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return visible<ChatListColumn>() && visible<ChatListColumn>()->listView()->model()->rowCount() > 0; }));
    ASSERT_TRUE(tabTo([&](QWidget* w) { return visible<ChatListColumn>() && w == visible<ChatListColumn>()->listView(); })) << "Tab never reaches the list";
    for (int i = 0; i < 30; ++i) {
        QAbstractItemView* list = visible<ChatListColumn>()->listView();
        if (list->currentIndex().data().toString() == QStringLiteral("Ben Demo")) break;
        press(Qt::Key_Down);
    }
    press(Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return visible<ChatRoomTitle>() && visible<ChatRoomTitle>()->titleText() == QStringLiteral("Ben Demo"); })) << "no chat opened";

    // Write and send.
    ASSERT_TRUE(tabTo([](QWidget* w) { return w->objectName() == QStringLiteral("composer-field"); })) << "Tab never reaches the composer";
    // From the composer: its buttons, the rail, the list, the header, the transcript, back to the composer.
    const QStringList chat = tabOrder();
    EXPECT_TRUE(inOrder(chat, {l.chatComposerAttach(), railNames.front(), l.chatDefaultSessionName(), l.chatTranscriptSemantic(), QStringLiteral("Message Ben Demo")}))
        << chat.join(" | ").toStdString();
    ASSERT_TRUE(tabTo([](QWidget* w) { return w->objectName() == QStringLiteral("composer-field"); }));
    type(QStringLiteral("sent by keys"));
    press(Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] {
        auto* view = qobject_cast<TranscriptView*>(named(QStringLiteral("transcript-view")));
        return view && !view->rows().messages.isEmpty() && textOf(view->rows().messages.back()) == QStringLiteral("sent by keys")
            && view->rows().messages.back().localStatus != LocalStatus::sending;
    })) << "the message was not sent";

    // Its menu from the transcript's focused row, and Copy.
    ASSERT_TRUE(tabTo([](QWidget* w) { return w->objectName() == QStringLiteral("transcript-view"); }, Qt::ShiftModifier));
    auto* view = qobject_cast<TranscriptView*>(named(QStringLiteral("transcript-view")));
    press(Qt::Key_Up);
    press(Qt::Key_End);
    EXPECT_EQ(transcriptFocusedRow(view), msgRowKeyId(view->rows().messages.back())) << "End did not reach the newest row";
    EXPECT_TRUE(view->viewport()->findChild<QWidget*>(QStringLiteral("transcript-focus-frame"))->isVisible()) << "no focus frame";
    saveScreen("chat-keyboard-focus");
    press(Qt::Key_Menu);
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("desktopContextMenu")) != nullptr; })) << "the menu key opened no menu";
    for (int i = 0; i < 12 && nameOf(QApplication::focusWidget()) != appL10n().chatCopyAll(); ++i) press(Qt::Key_Down);
    ASSERT_EQ(nameOf(QApplication::focusWidget()), appL10n().chatCopyAll());
    press(Qt::Key_Return);
    EXPECT_TRUE(settleUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("sent by keys"); })) << "nothing copied";
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("desktopContextMenu")) == nullptr; }));

    // The composer's action menu: a popup menu whose rows are menu items the arrows walk round;
    // Escape closes it.
    ASSERT_TRUE(tabTo([](QWidget* w) { return nameOf(w) == appL10n().chatComposerAttach(); })) << "Tab never reaches the action menu's button";
    press(Qt::Key_Space);
    QWidget* menu = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == QStringLiteral("composer-action-menu")) menu = top;
        return menu != nullptr;
    })) << "no action menu";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(menu)->role(), QAccessible::PopupMenu);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name).isEmpty());
    QStringList rows;
    for (int i = 0; i < 8; ++i) {
        press(Qt::Key_Down);
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        ASSERT_EQ(row->role(), QAccessible::MenuItem) << "Down left the menu's rows";
        if (rows.contains(row->text(QAccessible::Name))) break;
        rows << row->text(QAccessible::Name);
    }
    EXPECT_EQ(rows, (QStringList{appL10n().screenshotCapture(), appL10n().chatAttachPickImage(), appL10n().chatAttachPickFile()}));
    press(Qt::Key_Escape);
    EXPECT_TRUE(settleUntil([&] { return !menu || !menu->isVisible(); })) << "Escape left the action menu open";

    // An entry chosen by keys: Enter on "Pick file" opens the file dialog with the keyboard in it,
    // and Escape closes it with nothing attached and the keyboard back in the main window.
    ASSERT_TRUE(tabTo([](QWidget* w) { return nameOf(w) == appL10n().chatComposerAttach(); }));
    press(Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget()->window()->objectName() == QStringLiteral("composer-action-menu"); }));
    for (int i = 0; i < 8 && nameOf(QApplication::focusWidget()) != appL10n().chatAttachPickFile(); ++i) press(Qt::Key_Down);
    ASSERT_EQ(nameOf(QApplication::focusWidget()), appL10n().chatAttachPickFile());
    press(Qt::Key_Return);
    QWidget* picker = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == QStringLiteral("composer-file-picker")) picker = top;
        return picker && QApplication::focusWidget() && QApplication::focusWidget()->window() == picker;
    })) << "Enter on the entry opened no file dialog with the focus in it";
    QPointer<QWidget> open(picker);
    press(Qt::Key_Escape);
    EXPECT_TRUE(settleUntil([&] { return !open || !open->isVisible(); })) << "Escape left the file dialog open";
    EXPECT_TRUE(settleUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == &window(); }))
        << "the keyboard did not come back to the main window";
    EXPECT_EQ(named(QStringLiteral("composer-tray-tile")), nullptr) << "a closed dialog attached something";
}

// The message menu as the keyboard meets it in the window: Down and Up walk every entry round,
// Escape closes it with the focus back on the row it opened from, Enter chooses.
TEST_F(AccessibilityProgramTest, TheMessageMenuIsWalkedByArrowsAndHandsTheFocusBackToItsRow)
{
    startProgram();
    signIn(kDemoPhoneA);
    openChatByKeys(QStringLiteral("Ben Demo"));
    auto* view = qobject_cast<TranscriptView*>(named(QStringLiteral("transcript-view")));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(settleUntil([&] { return view->rows().messages.size() > 1; }));
    for (int i = 0; i < 12 && QApplication::focusWidget() != view; ++i) windowKey(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), view) << "Shift+Tab never reaches the transcript";
    // Not the newest row: the focus must come back to this one, not to the newest in view.
    windowKey(Qt::Key_End);
    windowKey(Qt::Key_Up);
    const QString row = transcriptFocusedRow(view);
    ASSERT_FALSE(row.isEmpty());

    windowKey(Qt::Key_Menu);
    DesktopContextMenu* menu = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (menu = openDesktopContextMenu(&window())) != nullptr; })) << "the menu key opened no menu";
    QStringList entries;
    for (ContextMenuRow* entry : menu->rows())
        if (entry->item().enabled) entries << entry->item().label;
    ASSERT_GE(entries.size(), 3) << entries.join(" | ").toStdString();
    QStringList down;
    for (int i = 0; i <= entries.size(); ++i) {
        windowKey(Qt::Key_Down);
        down << nameOf(QApplication::focusWidget());
    }
    EXPECT_EQ(down, entries + QStringList{entries.front()}) << "Down, from the card on, walks every entry and round";
    QStringList up;
    for (int i = 0; i < entries.size(); ++i) {
        windowKey(Qt::Key_Up);
        up << nameOf(QApplication::focusWidget());
    }
    EXPECT_EQ(up, QStringList(entries.rbegin(), entries.rend())) << "Up walks them back";
    windowKey(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return openDesktopContextMenu(&window()) == nullptr; })) << "Escape left the menu open";
    EXPECT_EQ(QApplication::focusWidget(), view) << "the focus did not come back to the transcript";
    EXPECT_EQ(transcriptFocusedRow(view), row) << "the focus came back to another row";

    // Enter on Copy copies the row's message.
    windowKey(Qt::Key_Menu);
    ASSERT_TRUE(settleUntil([&] { return openDesktopContextMenu(&window()) != nullptr; }));
    for (int i = 0; i < 12 && nameOf(QApplication::focusWidget()) != appL10n().chatCopyAll(); ++i) windowKey(Qt::Key_Down);
    ASSERT_EQ(nameOf(QApplication::focusWidget()), appL10n().chatCopyAll());
    windowKey(Qt::Key_Return);
    const auto message = std::find_if(view->rows().messages.begin(), view->rows().messages.end(), [&](const Message& m) { return msgRowKeyId(m) == row; });
    ASSERT_NE(message, view->rows().messages.end());
    EXPECT_TRUE(settleUntil([&] { return QGuiApplication::clipboard()->text() == textOf(*message); })) << "Enter chose nothing";
    EXPECT_TRUE(settleUntil([&] { return openDesktopContextMenu(&window()) == nullptr && QApplication::focusWidget() == view; }));
}

// The labels, roles and keys the screens' own rules name: the code cells' field is labelled
// "Enter code"; the emoji picker takes the keyboard focus when it opens; the settings window's
// close button is a button whose label is its tooltip; a kit menu row is a labelled button that
// runs on the activate key; the settings window's page rows are buttons the keyboard walks.
TEST_F(AccessibilityProgramTest, TheScreensNamedLabelsRolesAndKeysHold)
{
    const AppLocalizations& l = appL10n();
    startProgram();
    router().push(app_paths::authVerify, QVariant::fromValue(AuthCredential::phone(kDemoPhoneA)));
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("verifyCodePage")) && QApplication::focusWidget(); }));
    EXPECT_EQ(nameOf(QApplication::focusWidget()), l.authVerifyTitle()) << "the code field";

    signIn(kDemoPhoneA);
    ChatListColumn* column = nullptr;
    QModelIndex row;
    ASSERT_TRUE(settleUntil([&] {
        column = visible<ChatListColumn>();
        QAbstractItemModel* model = column ? column->listView()->model() : nullptr;
        for (int i = 0; model && i < model->rowCount(); ++i)
            if (model->index(i, 0).data().toString() == QStringLiteral("Ben Demo")) row = model->index(i, 0);
        return row.isValid();
    }));
    column->listView()->setFocus(Qt::TabFocusReason);
    column->listView()->setCurrentIndex(row);
    press(Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QStringLiteral("composer-field"); }))
        << "opening the chat left the composer without the focus";
    ASSERT_TRUE(tabTo([&](QWidget* w) { return nameOf(w) == l.momentsCommentEmoji(); })) << "no emoji button";
    press(Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("emojiPickerShell")) != nullptr; })) << "no emoji picker";
    QWidget* picker = named(QStringLiteral("emojiPickerShell"));
    EXPECT_TRUE(QApplication::focusWidget() == picker || picker->isAncestorOf(QApplication::focusWidget())) << "the picker has no focus";
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("emojiPickerShell")) == nullptr; }));

    visible<SideRail>()->avatar()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(settleUntil([&] { return named(QStringLiteral("desktopContextMenu")) != nullptr; })) << "Space on the avatar opened no menu";
    for (int i = 0; i < 8 && nameOf(QApplication::focusWidget()) != l.settingsDoorGeneral(); ++i) press(Qt::Key_Down);
    QAccessibleInterface* menuRow = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    ASSERT_EQ(menuRow->text(QAccessible::Name), l.settingsDoorGeneral());
    EXPECT_EQ(menuRow->role(), QAccessible::Button);
    press(Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return DesktopSettingsWindow::openIn(&window()) != nullptr; })) << "Enter on the menu row did not run it";
    QWidget* close = DesktopSettingsWindow::openIn(&window())->closeButton();
    QAccessibleInterface* closeIface = QAccessible::queryAccessibleInterface(close);
    EXPECT_EQ(closeIface->role(), QAccessible::Button);
    EXPECT_FALSE(close->toolTip().isEmpty());
    EXPECT_EQ(closeIface->text(QAccessible::Name), close->toolTip());

    // The window reads as the door that opened it; its sidebar rows are buttons Tab reaches, the
    // open page's selected, and Space opens another page.
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(DesktopSettingsWindow::openIn(&window())->route());
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), l.settingsDoorGeneral());
    ASSERT_TRUE(tabTo([&](QWidget* w) { return nameOf(w) == l.settingsNotifications(); })) << "Tab never reaches the sidebar's rows";
    QAccessibleInterface* door = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    EXPECT_EQ(door->role(), QAccessible::Button);
    EXPECT_FALSE(door->state().selected);
    saveScreen("settings-keyboard-focus");
    press(Qt::Key_Space);
    EXPECT_TRUE(settleUntil([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && nameOf(focus) == l.settingsNotifications() && QAccessible::queryAccessibleInterface(focus)->state().selected;
    })) << "Space did not open the page with the keyboard still on its row";
}

// Through the real bridge, as a screen reader meets it: the a11y bus is switched on as a screen
// reader switches it on, and pyatspi in another process reads the conversation row's full label
// and what the composer holds.
TEST_F(AccessibilityProgramTest, TheBridgeReadsARowsFullLabelAndTheComposersText)
{
    if (!bridgeSwitchedOn()) GTEST_SKIP() << "the AT-SPI bridge is missing: install at-spi2-core and python3-pyatspi";

    startProgram();
    signIn(kDemoPhoneA);
    ChatListColumn* column = nullptr;
    QModelIndex row;
    ASSERT_TRUE(settleUntil([&] {
        column = visible<ChatListColumn>();
        if (!column) return false;
        QAbstractItemModel* model = column->listView()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->index(i, 0).data().toString() == QStringLiteral("Ben Demo")) row = model->index(i, 0);
        return row.isValid();
    })) << "no conversation with Ben Demo";
    column->listView()->setFocus(Qt::TabFocusReason);
    column->listView()->setCurrentIndex(row);
    QTest::keyClick(column->listView(), Qt::Key_Space);
    auto field = [&] { return qobject_cast<QPlainTextEdit*>(named(QStringLiteral("composer-field"))); };
    ASSERT_TRUE(settleUntil([&] { return field() != nullptr; })) << "no composer";
    field()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(field(), QStringLiteral("read me aloud"));
    ASSERT_TRUE(QAccessible::isActive()) << "the bridge did not come up";
    // Read once the chat is open and the row has settled (its unread count gone, the draft
    // marker shown, or at least steady), from a list fetched afresh.
    auto rowLabel = [&] {
        ChatListColumn* now = visible<ChatListColumn>();
        QAbstractItemModel* model = now ? now->listView()->model() : nullptr;
        for (int i = 0; model && i < model->rowCount(); ++i)
            if (model->index(i, 0).data().toString() == QStringLiteral("Ben Demo")) return model->index(i, 0).data(Qt::AccessibleTextRole).toString();
        return QString();
    };
    QString label;
    bool settled = false;
    for (int round = 0; round < 40 && !settled; ++round) {
        const QString before = rowLabel();
        settle(500);
        label = rowLabel();
        // Steady across a pause; on a busy machine the unread count can take longer to clear
        // than the bridge needs, and the label is read as it stands either way.
        settled = !label.isEmpty() && label == before && (round >= 10 || !label.contains(appL10n().chatUnreadEntryDivider()));
    }
    ASSERT_TRUE(settled) << label.toStdString();
    // The reader's calls are answered by this process's event loop while it runs.
    QString out;
    ASSERT_TRUE(readOverBus(out));
    const QStringList lines = out.split('\n');
    // The list may have refreshed while the reader ran: the label as it stood then or now.
    const QString after = rowLabel();
    EXPECT_TRUE(lines.contains("item\t" + label) || lines.contains("item\t" + after))
        << "the row's label " << label.toStdString() << " is not on the bus:\n" << out.toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("text\t") && l.endsWith("\tread me aloud"); }))
        << "the composer's text is not on the bus:\n" << out.toStdString();
}

// The Local Agents tab's master switch at its foot, as the bus reads it: a check box named by
// what it allows, in the state the setting stands in, and in the other once a click turns it.
TEST_F(AccessibilityProgramTest, TheBridgeReadsTheLocalAgentsMasterSwitchByNameAndState)
{
    if (!bridgeSwitchedOn()) GTEST_SKIP() << "the AT-SPI bridge is missing: install at-spi2-core and python3-pyatspi";
    startProgram();
    signIn(kDemoPhoneA);
    go("/local-agents");
    const auto master = [&] { return qobject_cast<AppSwitch*>(named(QStringLiteral("local-agents-master"))); };
    ASSERT_TRUE(settleUntil([&] { return master() != nullptr; }));
    ASSERT_TRUE(QAccessible::isActive()) << "the bridge did not come up";
    const auto line = [](bool on) {
        return "check\t" + appL10n().localAgentsMasterToggle() + "\t" + (on ? "checked" : "unchecked");
    };
    const bool before = master()->value();
    QString out;
    ASSERT_TRUE(readOverBus(out));
    EXPECT_TRUE(out.split('\n').contains(line(before))) << "not on the bus: " << line(before).toStdString() << "\n" << out.toStdString();
    // Nothing is bound yet, so turning it off asks nothing.
    QTest::mouseClick(master(), Qt::LeftButton, {}, master()->rect().center());
    ASSERT_TRUE(settleUntil([&] { return master() && master()->value() != before; }));
    ASSERT_TRUE(readOverBus(out));
    EXPECT_TRUE(out.split('\n').contains(line(!before))) << "not on the bus: " << line(!before).toStdString() << "\n" << out.toStdString();
}

// The contacts tab as a screen reader and the keyboard meet it: Tab reaches the list, whose
// rows are list items named by the friend (name, then bio) under letters that read as headings;
// Down walks the friends, Shift+Down reaches one without opening it and Enter opens it in the
// pane, and the menu key opens its menu. Over the bus the rows read as list items too.
TEST_F(AccessibilityProgramTest, TheContactsListReadsItsRowsAsListItemsAndOpensAFriendByKeys)
{
    const bool bridge = bridgeSwitchedOn();
    startProgram();
    signIn(kDemoPhoneA);
    windowKey(Qt::Key_2, Qt::ControlModifier);
    ContactsPageDesktop* contacts = nullptr;
    // The list as it stays: the friends read again once the database opened, then shown.
    ASSERT_TRUE(settleUntil([&] {
        const AsyncValue<FriendList> friends = scope().read(friendsProvider);
        return (contacts = visible<ContactsPageDesktop>()) && scope().read(friendsCacheRepositoryProvider) && friends.hasValue() &&
               !friends.isLoading() && contacts->shownIds().size() >= 10;
    }));
    ASSERT_TRUE(tabTo([&](QWidget* w) { return w == contacts->listView(); })) << "Tab never reaches the contacts list";

    const QString ben = service->userIdByPhone(kDemoPhoneB).value_or(QString());
    QString benLabel;
    const AsyncValue<FriendList> friends = scope().read(friendsProvider);
    for (const Friendship& f : *friends.valueOrNull())
        if (f.id == ben) benLabel = f.displayName() + (f.bio.isEmpty() ? QString() : QStringLiteral(", ") + f.bio);
    ASSERT_FALSE(benLabel.isEmpty()) << "Ben is not Ada's friend";
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(contacts->listView());
    ASSERT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), appL10n().contactsSectionHeader());
    QStringList items, headings;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* row = list->child(i);
        ASSERT_EQ(list->indexOfChild(row), i);
        if (row->role() == QAccessible::ListItem) items << row->text(QAccessible::Name);
        if (row->role() == QAccessible::Heading) headings << row->text(QAccessible::Name);
    }
    EXPECT_TRUE(items.contains(benLabel)) << items.join(" | ").toStdString();
    EXPECT_TRUE(items.contains(appL10n().contactsNewFriends() + QStringLiteral(", 1"))) << "the request count is not read";
    ASSERT_FALSE(headings.isEmpty());
    EXPECT_EQ(headings.first(), appL10n().contactsToolsSection());
    EXPECT_TRUE(headings.contains(QStringLiteral("B")));
    EXPECT_EQ(headings.last(), QStringLiteral("#"));

    // Down to the friend before Ben (or before the second friend when Ben is the first), Shift+Down
    // onto him: he is picked, not open; Enter opens him.
    const QList<QString> shown = contacts->shownIds();
    const qsizetype at = std::max<qsizetype>(shown.indexOf(ben), 1);
    const QString target = shown.at(at);
    QString targetLabel;
    const AsyncValue<FriendList> friendsNow = scope().read(friendsProvider);
    for (const Friendship& f : *friendsNow.valueOrNull())
        if (f.id == target) targetLabel = list->child(contacts->listModel()->rowOfContact(f.id))->text(QAccessible::Name);
    for (int i = 0; i < 40 && scope().read(focusedContactRowProvider) != shown.at(at - 1); ++i) press(Qt::Key_Down);
    ASSERT_EQ(scope().read(focusedContactRowProvider), shown.at(at - 1));
    press(Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_EQ(scope().read(focusedContactRowProvider), target);
    EXPECT_NE(scope().read(selectedContactProvider), target);
    QAccessibleInterface* focus = list->focusChild();
    ASSERT_NE(focus, nullptr) << "the keyboard's row is not the list's focus child";
    EXPECT_EQ(focus->text(QAccessible::Name), targetLabel);
    EXPECT_TRUE(focus->state().focused);
    EXPECT_TRUE(focus->state().selected);
    press(Qt::Key_Return);
    EXPECT_EQ(scope().read(selectedContactProvider), target) << "Enter opened nobody";
    ContactDetailPane* pane = window().findChild<ContactDetailPane*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(settleUntil([&] { return pane->card() != nullptr; })) << "the pane shows no card";

    press(Qt::Key_Menu);
    DesktopContextMenu* menu = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (menu = openDesktopContextMenu(&window())) != nullptr; })) << "the menu key opened no menu";
    QStringList labels;
    for (ContextMenuRow* r : menu->rows()) labels << r->item().label;
    EXPECT_TRUE(labels.contains(appL10n().contactsViewProfile())) << labels.join(" | ").toStdString();
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return openDesktopContextMenu(&window()) == nullptr; }));

    if (!bridge) GTEST_SKIP() << "the AT-SPI bridge is missing: install at-spi2-core and python3-pyatspi";
    ASSERT_TRUE(QAccessible::isActive()) << "the bridge did not come up";
    QString out;
    ASSERT_TRUE(readOverBus(out));
    EXPECT_TRUE(out.split('\n').contains("item\t" + benLabel)) << "Ben's row is not on the bus:\n" << out.toStdString();
}

} // namespace
