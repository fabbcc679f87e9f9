#include "app/core/widgets/shared/friend_multi_picker.h"
#include "app/core/widgets/shared/friend_picker_area.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/shared/selected_targets_strip.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/temp_dir.h"

#include <QScrollArea>
#include <QScrollBar>

using namespace testsupport;

namespace {

class PickerTest : public KitTest {
protected:
    void TearDown() override { qDeleteAll(page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
    FriendMultiPickerBody* body(FriendMultiPickerInputs inputs)
    {
        if (!inputs.onTap) inputs.onTap = [this](const QString& id) { taps_.push_back(id); };
        return add(new FriendMultiPickerBody(scope_, std::move(inputs)));
    }
    static QStringList titles(FriendMultiPickerBody* b)
    {
        QStringList out;
        for (PickerRow* r : b->rows()) out << r->findChild<QWidget*>("pickerRowTitle")->accessibleName();
        return out;
    }
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

    TempDir dir_;
    std::shared_ptr<NetworkImageCache> cache_ = std::make_shared<NetworkImageCache>(dir_.file("images"));
    ProviderContainer scope_{std::vector<ProviderOverride>{
        networkImageCacheProvider.overrideWith([this](Ref&) { return cache_; }),
        preferenceStoreProvider.overrideWith([this](Ref&) { return std::make_shared<PreferenceStore>(dir_.file("prefs.json")); }),
    }};
    QStringList taps_;
};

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
    EXPECT_EQ(filterPickerEntries(kPickerPeople, "ada").value(0).id, "u1");
    EXPECT_EQ(filterPickerEntries(kPickerPeople, "zs").value(0).id, "u2");
    EXPECT_EQ(filterPickerEntries(kPickerPeople, "zhangsan").value(0).id, "u2");
    EXPECT_TRUE(filterPickerEntries(kPickerPeople, "nobody").isEmpty());
}

TEST(PickerCheckLook, SelectedHideAndPartialCombinations)
{
    using L = PickerCheck::Look;
    struct Case { bool selected, hide, partial; L look; };
    for (const Case& c : {Case{true, false, false, L::check}, Case{false, false, false, L::ring},
                          Case{false, true, false, L::empty}, Case{true, true, false, L::check},
                          Case{false, false, true, L::dash}, Case{true, false, true, L::check},
                          Case{false, true, true, L::empty}})
        EXPECT_EQ(PickerCheck::lookFor(c.selected, c.hide, c.partial), c.look) << c.selected << c.hide << c.partial;
}

TEST_F(PickerTest, TypedQueryIsTrimmedAndLowerCasedBeforeFiltering)
{
    auto* b = body({.entries = kPickerPeople, .searchHint = "Search"});
    EXPECT_EQ(b->rows().size(), 4);
    QTest::keyClicks(b->searchField(), "  ADA  ");
    EXPECT_EQ(b->query(), "ada");
    EXPECT_EQ(titles(b), QStringList{"Ada Lovelace"});
    b->searchField()->setText(" ZS");
    EXPECT_EQ(titles(b), QStringList{"张三"});
    // The kit's search pill: its clear button shows with text and empties the field.
    auto* pill = b->findChild<DesktopSearchField*>();
    ASSERT_NE(pill, nullptr);
    ASSERT_EQ(pill->field(), b->searchField());
    ASSERT_TRUE(pill->clearButton()->isVisibleTo(b));
    QTest::mouseClick(pill->clearButton(), Qt::LeftButton, {}, pill->clearButton()->rect().center());
    EXPECT_EQ(b->rows().size(), 4);
    EXPECT_FALSE(pill->clearButton()->isVisibleTo(b));
}

TEST_F(PickerTest, EmptyListAndNoMatchShowTheirTexts)
{
    auto* empty = body({.entries = {}});
    empty->searchField()->setText("ada");
    EXPECT_EQ(empty->placeholderText(), "No contacts"); // even while a query is typed
    auto* custom = body({.entries = kPickerPeople, .emptyText = "none", .noMatchText = "Nothing here"});
    custom->searchField()->setText("zzz");
    EXPECT_TRUE(custom->rows().isEmpty());
    EXPECT_EQ(custom->placeholderText(), "Nothing here");
    auto* plain = body({.entries = kPickerPeople});
    plain->searchField()->setText("zzz");
    EXPECT_EQ(plain->placeholderText(), "No matching contacts");
    plain->searchField()->clear();
    EXPECT_EQ(plain->placeholderText(), "");
}

TEST_F(PickerTest, RowsReportTapsAndFollowTheOwnersSelection)
{
    auto* b = body({.entries = kPickerPeople, .selectedIds = {"u2"}});
    ASSERT_EQ(b->rows().size(), 4);
    EXPECT_EQ(b->rows()[1]->check()->look(), PickerCheck::Look::check);
    EXPECT_EQ(b->rows()[0]->check()->look(), PickerCheck::Look::ring);
    click(b->rows()[0]);
    EXPECT_EQ(taps_, QStringList{"u1"});
    // The body keeps no selection of its own.
    EXPECT_FALSE(b->rows()[0]->selected());
    b->setSelectedIds({"u1"});
    EXPECT_TRUE(b->rows()[0]->selected());
    EXPECT_FALSE(b->rows()[1]->selected());
}

TEST_F(PickerTest, ALongListBuildsRowsNearTheViewInPlaceAndKeepsTheSelectionAcrossSearches)
{
    QList<PickerEntry> people;
    for (int i = 0; i < 300; ++i) people.push_back({.id = QString("p%1").arg(i), .title = QString("Person %1").arg(i), .kind = "friend"});
    auto* b = body({.entries = people, .selectedIds = {"p296"}});
    auto* bar = b->findChild<QScrollArea*>()->verticalScrollBar();
    const auto built = [&] { return b->findChildren<PickerRow*>().size(); };
    const auto shownRow = [&](const QString& id) -> PickerRow* {
        for (PickerRow* r : b->findChildren<PickerRow*>())
            if (r->isVisible() && r->property("entryId") == id) return r;
        return nullptr;
    };
    EXPECT_LT(built(), 60) << "rows far below the view are not built";
    EXPECT_EQ(shownRow("p296"), nullptr);
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    ASSERT_NE(shownRow("p299"), nullptr) << "scrolling builds the rows it reaches";
    ASSERT_NE(shownRow("p296"), nullptr);
    EXPECT_TRUE(shownRow("p296")->selected()) << "a row built late shows the selection";
    const int bottom = shownRow("p299")->geometry().bottom();
    EXPECT_GE(bottom, bar->value());
    EXPECT_LE(bottom, bar->value() + b->findChild<QScrollArea*>()->viewport()->height());

    // A search narrows the scroll range to its matches, in list order, top down.
    b->searchField()->setText("person 29");
    QApplication::processEvents();
    const QList<PickerRow*> hits = b->rows();
    ASSERT_EQ(hits.size(), 11);
    EXPECT_EQ(hits[0]->property("entryId"), "p29");
    for (qsizetype i = 1; i < hits.size(); ++i) EXPECT_GT(hits[i]->y(), hits[i - 1]->geometry().bottom()) << i;
    const int pitch = hits[1]->y() - hits[0]->y();
    const int viewport = b->findChild<QScrollArea*>()->viewport()->height();
    EXPECT_EQ(bar->maximum(), std::max(0, 11 * pitch - 1 - viewport)) << "the range ends at the last match";
    EXPECT_TRUE(hits[7]->selected());
    b->setSelectedIds({"p296", "p29"});
    EXPECT_TRUE(hits[0]->selected());
    b->searchField()->clear();
    const QList<PickerRow*> all = b->rows();
    ASSERT_EQ(all.size(), 300);
    EXPECT_TRUE(all[296]->selected());
    EXPECT_TRUE(all[29]->selected());
    EXPECT_FALSE(all[250]->selected());
}

TEST_F(PickerTest, SinglePickRowsShowNoRing)
{
    auto* b = body({.entries = kPickerPeople, .selectedIds = {"u1"}, .singlePick = true});
    EXPECT_EQ(b->rows()[0]->check()->look(), PickerCheck::Look::check);
    EXPECT_EQ(b->rows()[1]->check()->look(), PickerCheck::Look::empty);
    const QImage image = b->rows()[1]->check()->grab().toImage();
    for (int x = 0; x < image.width(); ++x) EXPECT_EQ(image.pixelColor(x, 10), image.pixelColor(0, 0)) << x;
}

TEST_F(PickerTest, EntryAvatarsByKind)
{
    auto* b = body({.entries = kPickerPeople});
    const auto innerOf = [&](int row) { return b->rows()[row]->findChild<PickerEntryAvatar*>()->inner(); };
    EXPECT_NE(qobject_cast<GroupChatListAvatar*>(innerOf(2)), nullptr);
    auto* agent = qobject_cast<UnifiedAvatar*>(innerOf(3));
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->options().agent);
    EXPECT_EQ(agent->options().name, "?");
    auto* self = new PickerEntryAvatar(scope_, {.id = "me", .title = "Me", .kind = "self"}, 44);
    EXPECT_NE(qobject_cast<SelfNoteAvatar*>(self->inner()), nullptr);
    delete self;
}

TEST_F(PickerTest, StripRemovesOnTapAndStays44TallWhenEmpty)
{
    QList<PickerEntry> chosen{kPickerPeople[0], kPickerPeople[2]};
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
            EXPECT_TRUE(area->picker()->rows()[0]->selected());
        }
        delete area;
    }
}

TEST_F(PickerTest, PickerAreaKeepsItsViewWhileTheStateStays)
{
    auto* area = add(new FriendPickerArea(scope_, {.onTap = [this](const QString& id) { taps_.push_back(id); }, .emptyText = "No friends"}));
    area->setSource(AsyncValue<int>::loading(), {}, {});
    QPointer<QWidget> spinner = area->current();
    area->setSource(AsyncValue<int>::loading(), {}, {});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(area->current(), spinner.data()) << "the same loading state is not rebuilt";
    ASSERT_FALSE(spinner.isNull());

    area->setSource(AsyncValue<int>::data(1), kPickerPeople, {});
    QPointer<FriendMultiPickerBody> picker = area->picker();
    QTest::keyClicks(picker->searchField(), "ada");
    QPointer<PickerRow> row = picker->rows().value(0);
    ASSERT_FALSE(row.isNull());
    area->setSource(AsyncValue<int>::data(1), kPickerPeople, {"u1"});
    EXPECT_EQ(area->picker(), picker.data());
    EXPECT_EQ(picker->rows().value(0), row.data()) << "equal entries keep the built rows";
    EXPECT_TRUE(row->selected());

    area->setSource(AsyncValue<int>::data(1), kPickerPeople.mid(1), {});
    EXPECT_EQ(area->picker(), picker.data()) << "new entries go into the same picker";
    EXPECT_EQ(picker->query(), "ada");
    EXPECT_TRUE(picker->rows().isEmpty());

    area->setSource(AsyncValue<int>::data(1), {}, {});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(area->shown(), FriendPickerArea::Shown::empty);
    EXPECT_EQ(area->picker(), nullptr);
    EXPECT_TRUE(picker.isNull()) << "a state change replaces the view";
}
