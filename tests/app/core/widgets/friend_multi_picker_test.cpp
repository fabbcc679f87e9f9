/*
 * Drives the friend picker's widgets and helpers through real clicks, typed keys, painted pixels
 * and accessibility queries, and checks what they show. The plain tests call the filter and the
 * check-mark rule directly; the fixture tests build widgets over a provider scope backed by a
 * temporary folder. One rule runs through them: the widgets report taps by id, and the owner
 * answers by handing a new selection or list back. Pending events are run before geometry or
 * pixels are read where layout must have settled, and deferred deletes are flushed before a test
 * asks whether a view was replaced.
 */
#include "app/core/widgets/shared/friend_multi_picker.h"
#include "app/core/widgets/shared/friend_picker_area.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/shared/selected_targets_strip.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>

#include <memory>

using namespace testsupport;

namespace {

class PickerTest : public KitTest {
protected:
    // Runs before the fixture's members are destroyed, so no widget outlives scope_, which it was
    // built on. Only direct children are listed: deleting one also deletes its descendants, and a
    // recursive list would hold pointers to widgets already gone.
    void TearDown() override { qDeleteAll(page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
    FriendMultiPickerBody* body(FriendMultiPickerInputs inputs)
    {
        // A test that brings its own onTap keeps it; otherwise the tapped ids land in taps_ in the
        // order they came.
        if (!inputs.onTap) inputs.onTap = [this](const QString& id) { taps_.push_back(id); };
        return add(new FriendMultiPickerBody(scope_, std::move(inputs)));
    }
    static QStringList titles(FriendMultiPickerBody* b)
    {
        QStringList out;
        // data() without a role reads the display text, so this lists the titles left after
        // filtering, in row order.
        for (int row = 0; row < b->listModel()->rowCount(); ++row) out << b->listModel()->index(row).data().toString();
        return out;
    }
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    // A real click on the entry's painted row.
    static void clickRow(FriendMultiPickerBody* b, const QString& id)
    {
        const QRect r = b->rowRect(id);
        // The rectangle is invalid when the entry has no row. The assert then leaves only this
        // helper and the calling test goes on, so a failure here is usually followed by one on the
        // taps.
        ASSERT_TRUE(r.isValid()) << id.toStdString();
        QTest::mouseClick(b->listView()->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Declared first because cache_ takes a path from it while being initialised; being first, it
    // is also destroyed last, after everything that was given a path in it.
    TempDir dir_;
    std::shared_ptr<NetworkImageCache> cache_ = std::make_shared<NetworkImageCache>(dir_.file("images"));
    // The overrides capture this and read cache_ and dir_ when they run, so scope_ has to stay
    // below both members.
    ProviderContainer scope_{std::vector<ProviderOverride>{
        networkImageCacheProvider.overrideWith([this](Ref&) { return cache_; }),
        preferenceStoreProvider.overrideWith([this](Ref&) { return std::make_shared<PreferenceStore>(dir_.file("prefs.json")); }),
    }};
    QStringList taps_;
};

// Tests rely on the order and on these values: index 2 is the group, index 3 the agent with an
// empty title, and only "u2" has a subtitle and a Chinese name.
const QList<PickerEntry> kPickerPeople{
    {.id = "u1", .title = "Ada Lovelace", .kind = "friend"},
    {.id = "u2", .title = "张三", .kind = "friend", .subtitle = "Shanghai"},
    {.id = "g1", .title = "Team", .kind = "group"},
    {.id = "a1", .title = "", .kind = "agent"},
};

} // namespace

TEST(PickerFilter, QueriesMatchTitlesByTextAndPinyinInListOrder)
{
    EXPECT_EQ(filterPickerEntries(kPickerPeople, "").size(), 4);
    // value(0) gives a default entry when nothing matched, so a failed search shows up as a wrong
    // id and not as an out-of-range access.
    EXPECT_EQ(filterPickerEntries(kPickerPeople, "ada").value(0).id, "u1");
    // "zs" is the initials of "zhang san"; the next query is the same name spelled in full.
    EXPECT_EQ(filterPickerEntries(kPickerPeople, "zs").value(0).id, "u2");
    EXPECT_EQ(filterPickerEntries(kPickerPeople, "zhangsan").value(0).id, "u2");
    EXPECT_TRUE(filterPickerEntries(kPickerPeople, "nobody").isEmpty());
}

TEST(PickerCheckLook, SelectedHideAndPartialCombinations)
{
    using L = PickerCheck::Look;
    struct Case { bool selected, hide, partial; L look; };
    // The order of precedence: selected gives a check whatever else is set, then hide gives an
    // empty mark, then partial gives a dash, and a ring is left for none of them. For example,
    // hide with partial is empty, while selected with partial is a check.
    for (const Case& c : {Case{true, false, false, L::check}, Case{false, false, false, L::ring},
                          Case{false, true, false, L::empty}, Case{true, true, false, L::check},
                          Case{false, false, true, L::dash}, Case{true, false, true, L::check},
                          Case{false, true, true, L::empty}})
        EXPECT_EQ(PickerCheck::lookFor(c.selected, c.hide, c.partial), c.look) << c.selected << c.hide << c.partial;
}

TEST_F(PickerTest, TypedQueryIsTrimmedAndLowerCasedBeforeFiltering)
{
    auto* b = body({.entries = kPickerPeople, .searchHint = "Search"});
    EXPECT_EQ(b->shownIds().size(), 4);
    QTest::keyClicks(b->searchField(), "  ADA  ");
    EXPECT_EQ(b->query(), "ada");
    EXPECT_EQ(titles(b), QStringList{"Ada Lovelace"});
    b->searchField()->setText(" ZS");
    EXPECT_EQ(titles(b), QStringList{"张三"});
    // The kit's search pill: its clear button shows with text and empties the field.
    auto* pill = b->findChild<DesktopSearchField*>();
    ASSERT_NE(pill, nullptr);
    ASSERT_EQ(pill->field(), b->searchField());
    // isVisibleTo asks whether the button would show if the body did, so the answer does not hang
    // on the window being on screen.
    ASSERT_TRUE(pill->clearButton()->isVisibleTo(b));
    QTest::mouseClick(pill->clearButton(), Qt::LeftButton, {}, pill->clearButton()->rect().center());
    EXPECT_EQ(b->shownIds().size(), 4);
    EXPECT_FALSE(pill->clearButton()->isVisibleTo(b));
}

TEST_F(PickerTest, EmptyListAndNoMatchShowTheirTexts)
{
    auto* empty = body({.entries = {}});
    // An empty list outranks a failed search: with no entries at all, the text is about contacts
    // and not about matches.
    empty->searchField()->setText("ada");
    EXPECT_EQ(empty->placeholderText(), "No contacts"); // even while a query is typed
    auto* custom = body({.entries = kPickerPeople, .emptyText = "none", .noMatchText = "Nothing here"});
    custom->searchField()->setText("zzz");
    EXPECT_TRUE(custom->shownIds().isEmpty());
    EXPECT_EQ(custom->placeholderText(), "Nothing here");
    auto* plain = body({.entries = kPickerPeople});
    plain->searchField()->setText("zzz");
    EXPECT_EQ(plain->placeholderText(), "No matching contacts");
    // With the query gone all rows are back, and the placeholder text goes back to empty.
    plain->searchField()->clear();
    EXPECT_EQ(plain->placeholderText(), "");
}

TEST_F(PickerTest, RowsReportTapsAndFollowTheOwnersSelection)
{
    auto* b = body({.entries = kPickerPeople, .selectedIds = {"u2"}});
    ASSERT_EQ(b->shownIds(), (QStringList{"u1", "u2", "g1", "a1"}));
    EXPECT_EQ(b->checkLook("u2"), PickerCheck::Look::check);
    EXPECT_EQ(b->checkLook("u1"), PickerCheck::Look::ring);
    clickRow(b, "u1");
    EXPECT_EQ(taps_, QStringList{"u1"});
    // The body keeps no selection of its own.
    EXPECT_EQ(b->checkLook("u1"), PickerCheck::Look::ring);
    // Replaces the whole selection and does not add to it: "u2" was checked from the start and
    // falls back to a ring.
    b->setSelectedIds({"u1"});
    EXPECT_EQ(b->checkLook("u1"), PickerCheck::Look::check);
    EXPECT_EQ(b->checkLook("u2"), PickerCheck::Look::ring);
    // The keyboard: the list takes the focus, the arrows walk it, Space and Enter tap.
    b->listView()->setFocus();
    // The click left the first row current, so one step down reaches "u2". Space and Return then
    // report it once each, which makes the taps u1, u2, u2.
    QTest::keyClick(b->listView(), Qt::Key_Down);
    QTest::keyClick(b->listView(), Qt::Key_Space);
    QTest::keyClick(b->listView(), Qt::Key_Return);
    EXPECT_EQ(taps_, (QStringList{"u1", "u2", "u2"}));
    // The keyboard's row is marked while the list holds the focus.
    const auto paintRow = [&](QStyle::State state) {
        // The delegate paints the same unselected row into an image of its own, so the focus flag
        // is the only difference between the two results.
        QImage image(360, 69, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.state = state;
        b->listView()->itemDelegate()->paint(&p, option, b->listModel()->index(1));
        return image;
    };
    EXPECT_NE(paintRow(QStyle::State_Enabled | QStyle::State_HasFocus), paintRow(QStyle::State_Enabled));
    // Each row reaches assistive technology as a list item named by its title and subtitle,
    // checked as the owner's selection says.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(b->listView());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 4);
    QAccessibleInterface* second = list->child(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->role(), QAccessible::ListItem);
    EXPECT_EQ(second->text(QAccessible::Name), "张三, Shanghai");
    EXPECT_TRUE(second->state().checkable);
    // "u2" lost its check when the owner passed only "u1", and the accessible state has to follow
    // that change as the painted mark does.
    EXPECT_FALSE(second->state().checked);
    EXPECT_TRUE(list->child(0)->state().checked);
}

TEST_F(PickerTest, ALongListPaintsTheRowsInViewAndKeepsTheSelectionAcrossSearches)
{
    QList<PickerEntry> people;
    for (int i = 0; i < 300; ++i) people.push_back({.id = QString("p%1").arg(i), .title = QString("Person %1").arg(i), .kind = "friend"});
    // This title no longer contains "Person", so only the pinyin search at the end can reach the
    // entry by its name.
    people[150].title = "张三";
    auto* b = body({.entries = people, .selectedIds = {"p296"}});
    QApplication::processEvents();
    QScrollBar* bar = b->listView()->verticalScrollBar();
    const int viewport = b->listView()->viewport()->height();
    const auto inView = [&](const QString& id) {
        const QRect r = b->rowRect(id);
        // A row counts as in view when any part of it shows, even if it is cut off at the top or
        // bottom.
        return r.isValid() && r.bottom() >= 0 && r.top() < viewport;
    };
    EXPECT_FALSE(inView("p296"));
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    ASSERT_TRUE(inView("p299"));
    EXPECT_EQ(b->checkLook("p296"), PickerCheck::Look::check) << "a row scrolled to shows the selection";
    EXPECT_LE(b->rowRect("p299").bottom(), viewport);

    // A search narrows the scroll range to its matches, in list order, top down.
    b->searchField()->setText("person 29");
    QApplication::processEvents();
    const QStringList hits = b->shownIds();
    // The matches are "Person 29" and "Person 290" to "Person 299", 1 + 10 = 11. "p29" comes first
    // because the list order is kept.
    ASSERT_EQ(hits.size(), 11);
    EXPECT_EQ(hits[0], "p29");
    for (qsizetype i = 1; i < hits.size(); ++i) EXPECT_GT(b->rowRect(hits[i]).top(), b->rowRect(hits[i - 1]).bottom()) << i;
    const int pitch = b->rowRect(hits[1]).top() - b->rowRect(hits[0]).top();
    // With a pitch of 60 and a viewport of 400, for example, the range would end at 11 * 60 - 400
    // = 260. It is 0 when all the matches fit.
    EXPECT_EQ(bar->maximum(), std::max(0, 11 * pitch - viewport)) << "the range ends at the last match";
    EXPECT_EQ(b->checkLook("p296"), PickerCheck::Look::check);
    // The selection changes while the search hides most rows; both ids must still be checked once
    // the full list is back.
    b->setSelectedIds({"p296", "p29"});
    EXPECT_EQ(b->checkLook("p29"), PickerCheck::Look::check);
    b->searchField()->clear();
    ASSERT_EQ(b->shownIds().size(), 300);
    EXPECT_EQ(b->checkLook("p296"), PickerCheck::Look::check);
    EXPECT_EQ(b->checkLook("p29"), PickerCheck::Look::check);
    EXPECT_EQ(b->checkLook("p250"), PickerCheck::Look::ring);

    // The titles' pinyin comes from a worker; the initials then find the Chinese name.
    ASSERT_TRUE(spinUntil([&] { return b->listModel()->titlesWithoutPinyin().isEmpty(); }));
    // Must come after the wait above: until a title has its pinyin, its initials cannot match.
    b->searchField()->setText("zs");
    EXPECT_EQ(b->shownIds(), QStringList{"p150"});
}

TEST_F(PickerTest, SinglePickRowsShowNoRing)
{
    auto* b = body({.entries = kPickerPeople, .selectedIds = {"u1"}, .singlePick = true});
    QApplication::processEvents();
    EXPECT_EQ(b->checkLook("u1"), PickerCheck::Look::check);
    // In a multi-pick list the same unselected row has a ring; here its mark stays blank.
    EXPECT_EQ(b->checkLook("u2"), PickerCheck::Look::empty);
    const QImage image = b->listView()->viewport()->grab().toImage();
    const QRect check = PickerRowDelegate::checkBox(b->rowRect("u2"));
    // Walks the middle line of the mark's box from edge to edge, which any ring would have to
    // cross, and compares each pixel with the box's corner.
    for (int x = check.left(); x <= check.right(); ++x)
        EXPECT_EQ(image.pixelColor(x, check.center().y()), image.pixelColor(check.left(), check.top())) << x;
    const QRect checked = PickerRowDelegate::checkBox(b->rowRect("u1"));
    EXPECT_NE(image.pixelColor(checked.center()), image.pixelColor(checked.topLeft())) << "the picked row shows its check";
}

TEST_F(PickerTest, MultiPickRowsShowAHollowRingOrAFilledCheck)
{
    auto* b = body({.entries = kPickerPeople, .selectedIds = {"u1"}});
    QApplication::processEvents();
    const QImage image = b->listView()->viewport()->grab().toImage();
    const QRect ring = PickerRowDelegate::checkBox(b->rowRect("u2"));
    // Taken 4 pixels outside the mark's box, so it is the plain row colour that the edge and
    // centre samples are held against.
    const QColor background = image.pixelColor(ring.left() - 4, ring.center().y());
    EXPECT_NE(image.pixelColor(ring.left() + 1, ring.center().y()), background) << "the ring's edge";
    EXPECT_NE(image.pixelColor(ring.right() - 1, ring.center().y()), background) << "the ring's other edge";
    EXPECT_EQ(image.pixelColor(ring.center()), background) << "the ring is hollow";
    const QRect checked = PickerRowDelegate::checkBox(b->rowRect("u1"));
    EXPECT_NE(image.pixelColor(checked.left() + 5, checked.center().y()), image.pixelColor(checked.left() - 4, checked.center().y()))
        << "the picked row's check is filled";
    // Another selection repaints both marks.
    b->setSelectedIds({"u2"});
    QApplication::processEvents();
    const QImage after = b->listView()->viewport()->grab().toImage();
    EXPECT_NE(after.pixelColor(ring.left() + 5, ring.center().y()), background);
    // The deselected row is hollow again: its centre matches the colour beside the box, so nothing
    // of the old check remains.
    EXPECT_EQ(after.pixelColor(checked.center()), after.pixelColor(checked.left() - 4, checked.center().y()));
}

TEST_F(PickerTest, EntryAvatarsByKind)
{
    // Returns the owner of the avatar. Each result is kept in a variable because inner() hands out
    // a plain pointer that is read afterwards.
    const auto innerOf = [&](const PickerEntry& e) { return std::make_unique<PickerEntryAvatar>(scope_, e, 44); };
    auto group = innerOf(kPickerPeople[2]);
    EXPECT_NE(qobject_cast<GroupChatListAvatar*>(group->inner()), nullptr);
    auto agentBox = innerOf(kPickerPeople[3]);
    auto* agent = qobject_cast<UnifiedAvatar*>(agentBox->inner());
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->options().agent);
    // The entry's title is empty, and the avatar gets "?" as its name instead.
    EXPECT_EQ(agent->options().name, "?");
    auto self = innerOf({.id = "me", .title = "Me", .kind = "self"});
    EXPECT_NE(qobject_cast<SelfNoteAvatar*>(self->inner()), nullptr);
}

TEST_F(PickerTest, StripRemovesOnTapAndStays44TallWhenEmpty)
{
    QList<PickerEntry> chosen{kPickerPeople[0], kPickerPeople[2]};
    // Declared before it is assigned so that the callback can capture it by reference. The
    // callback runs only on a later click, when the pointer is set.
    SelectedTargetsStrip* strip = nullptr;
    strip = add(new SelectedTargetsStrip(scope_, chosen, [&](const QString& id) {
        chosen.removeIf([&](const PickerEntry& e) { return e.id == id; });
        strip->setSelected(chosen);
    }));
    ASSERT_EQ(strip->chips().size(), 2);
    EXPECT_EQ(strip->chips()[0]->accessibleName(), "Remove Ada Lovelace");
    click(strip->chips()[1]);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].id, "u1");
    // The chips are asked for again after the first removal, since setSelected has been given a
    // new list in between.
    click(strip->chips()[0]);
    QApplication::processEvents();
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_TRUE(strip->chips().isEmpty());
    EXPECT_EQ(strip->height(), SelectedTargetsStrip::kHeight);
}

TEST_F(PickerTest, PickerAreaShowsEachStateOfItsSource)
{
    using Value = AsyncValue<int>;
    const auto failed = std::make_exception_ptr(std::runtime_error("down"));
    struct Case {
        const char* name;
        Value source;
        QList<PickerEntry> entries;
        FriendPickerArea::Shown shown;
    };
    // The second argument of failure and loading is the value from before. With it the picker
    // stays up through a failed or repeated load; without it the error or the spinner shows.
    // Loaded data shows the picker only if there are entries.
    const std::vector<Case> cases{
        {"loading", Value::loading(), {}, FriendPickerArea::Shown::loading},
        {"failed", Value::failure(failed), {}, FriendPickerArea::Shown::error},
        {"failed reload keeps the list", Value::failure(failed, 1), kPickerPeople, FriendPickerArea::Shown::picker},
        {"reloading keeps the list", Value::loading(1), kPickerPeople, FriendPickerArea::Shown::picker},
        {"nobody", Value::data(1), {}, FriendPickerArea::Shown::empty},
        {"people", Value::data(1), kPickerPeople, FriendPickerArea::Shown::picker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* area = add(new FriendPickerArea(scope_, {.onTap = [this](const QString& id) { taps_.push_back(id); },
                                                      .searchHint = "Search friends",
                                                      .emptyText = "No friends",
                                                      .emptyObjectName = "area-empty"}));
        area->setSource(c.source, c.entries, {"u1"});
        EXPECT_EQ(area->shown(), c.shown);
        EXPECT_EQ(area->picker() != nullptr, c.shown == FriendPickerArea::Shown::picker);
        if (c.shown == FriendPickerArea::Shown::error) EXPECT_NE(qobject_cast<ErrorState*>(area->current()), nullptr);
        if (c.shown == FriendPickerArea::Shown::empty) EXPECT_EQ(area->current()->objectName(), "area-empty");
        if (area->picker()) {
            EXPECT_EQ(area->picker()->searchField()->placeholderText(), "Search friends");
            EXPECT_EQ(area->picker()->checkLook("u1"), PickerCheck::Look::check);
        }
        // Each case starts with a fresh area, so no view carries over from the state before it.
        delete area;
    }
}

TEST_F(PickerTest, PickerAreaKeepsItsViewWhileTheStateStays)
{
    auto* area = add(new FriendPickerArea(scope_, {.onTap = [this](const QString& id) { taps_.push_back(id); }, .emptyText = "No friends"}));
    area->setSource(AsyncValue<int>::loading(), {}, {});
    // A QPointer turns null when its widget is deleted, which is how this test tells a kept view
    // from a rebuilt one.
    QPointer<QWidget> spinner = area->current();
    area->setSource(AsyncValue<int>::loading(), {}, {});
    // Carries out any pending deleteLater now. Without it a replaced spinner could still be alive
    // and the null check below would prove nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(area->current(), spinner.data()) << "the same loading state is not rebuilt";
    ASSERT_FALSE(spinner.isNull());

    area->setSource(AsyncValue<int>::data(1), kPickerPeople, {});
    QPointer<FriendMultiPickerBody> picker = area->picker();
    QTest::keyClicks(picker->searchField(), "ada");
    ASSERT_EQ(picker->shownIds(), QStringList{"u1"});
    // Set up after the typing, so that resets caused by filtering are not counted.
    QSignalSpy resets(picker->listModel(), &QAbstractItemModel::modelReset);
    area->setSource(AsyncValue<int>::data(1), kPickerPeople, {"u1"});
    EXPECT_EQ(area->picker(), picker.data());
    EXPECT_EQ(resets.size(), 0) << "equal entries keep the rows";
    EXPECT_EQ(picker->checkLook("u1"), PickerCheck::Look::check);

    // mid(1) drops "u1", the one match for "ada". The query stays in force for the new entries, so
    // no row is left even though three people are.
    area->setSource(AsyncValue<int>::data(1), kPickerPeople.mid(1), {});
    EXPECT_EQ(area->picker(), picker.data()) << "new entries go into the same picker";
    EXPECT_EQ(picker->query(), "ada");
    EXPECT_TRUE(picker->shownIds().isEmpty());

    area->setSource(AsyncValue<int>::data(1), {}, {});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(area->shown(), FriendPickerArea::Shown::empty);
    EXPECT_EQ(area->picker(), nullptr);
    EXPECT_TRUE(picker.isNull()) << "a state change replaces the view";
}
