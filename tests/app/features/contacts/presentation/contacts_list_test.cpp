// The contacts list's model and view over the index's rows: a friends change moves only the
// rows that changed, and rows coming above the viewport leave what it shows where it was.
#include "app/core/theme/app_palette.h"
#include "app/features/contacts/logic/contact_rows.h"
#include "app/features/contacts/presentation/contacts_list_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>

#include <functional>
#include <optional>

namespace {

// Builds small friend lists, lists them through ContactIndex into a ContactsListModel, then edits
// the list and checks what the model reports. One test replaces the rows with setRows, another
// hands over the difference found by friendsChangeBetween to applyChange, and both count rows
// through the model's signals. The last test puts a real view and delegate over the model and
// checks the scroll position. Row numbers shift when friends come or go, so rows are followed by
// the friend's id, and a ContactRow's friendAt is meaningful only with the list it was made from.
Friendship friendNamed(const QString& id, const QString& name, const QString& bio = {})
{
    Friendship f;
    f.id = id;
    f.name = name;
    f.bio = bio;
    return f;
}

// 300 friends under the letters B to K.
QList<Friendship> crowd()
{
    QList<Friendship> out;
    // The letter comes from i % 10 and the number is padded to three digits: i = 17 gives "Iname
    // 017" with id "u17". Thirty friends share a letter, so removing one or two leaves the letter
    // row in place.
    for (int i = 0; i < 300; ++i)
        out.append(friendNamed(QStringLiteral("u%1").arg(i), QString(QChar(u'B' + i % 10)) + QStringLiteral("name %1").arg(i, 3, 10, QChar('0'))));
    return out;
}

// The rows as "++++ A: Ann | C: Cy", each shortcut row a "+".
QString listRowsLayout(const QList<ContactRow>& rows, const QList<Friendship>& friends)
{
    QString out;
    // The separator is chosen from the last character written: a letter after the shortcuts gets a
    // space, a later one " | ", and a contact right after a letter's colon gets a space instead of
    // a comma. The friends must be the list the rows index into, since friendAt is a position
    // there.
    for (const ContactRow& r : rows) {
        if (r.kind == ContactRow::Kind::letter) out += (out.endsWith(QLatin1Char('+')) ? QStringLiteral(" ") : QStringLiteral(" | ")) + QString(QChar(r.letter)) + QStringLiteral(":");
        else if (r.kind == ContactRow::Kind::contact) out += (out.endsWith(QLatin1Char(':')) ? QStringLiteral(" ") : QStringLiteral(", ")) + friends.at(r.friendAt).displayName();
        else out += QLatin1Char('+');
    }
    return out;
}

TEST(ContactsListModel, AFriendsChangeMovesOnlyTheRowsThatChanged)
{
    struct Case {
        const char* what;
        std::function<void(QList<Friendship>&)> change;
        int inserted, removed, changed;
    };
    const Case cases[] = {
        {"a friend under a letter shown", [](QList<Friendship>& f) { f.append(friendNamed("n1", "Cnew")); }, 1, 0, 0},
        {"a friend under a new letter brings it", [](QList<Friendship>& f) { f.append(friendNamed("n2", "Quinn")); }, 2, 0, 0},
        {"a friend removed", [](QList<Friendship>& f) { f.removeAt(17); }, 0, 1, 0},
        {"a bio written", [](QList<Friendship>& f) { f[40].bio = QStringLiteral("tea"); }, 0, 0, 1},
        {"nothing", [](QList<Friendship>&) {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContactIndex index;
        QList<Friendship> friends = crowd();
        ContactsListModel model;
        model.setRows(index.rows(friends, {}), friends);
        // The spies are attached after the first setRows, so filling the model with the crowd is
        // not counted.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        c.change(friends);
        const QList<ContactRow> next = index.rows(friends, {});
        model.setRows(next, friends);
        EXPECT_EQ(model.rows(), next);
        int in = 0, out = 0;
        // Arguments 1 and 2 of the signal are the first and last row, both inclusive, so one
        // signal may stand for several rows. A range 5 to 6 adds 2.
        for (const QList<QVariant>& s : inserted) in += s.at(2).toInt() - s.at(1).toInt() + 1;
        for (const QList<QVariant>& s : removed) out += s.at(2).toInt() - s.at(1).toInt() + 1;
        EXPECT_EQ(in, c.inserted);
        EXPECT_EQ(out, c.removed);
        EXPECT_EQ(int(changed.size()), c.changed);
        // A reset would also end with the right rows, but a view drops its current index and
        // selection on it.
        EXPECT_EQ(reset.size(), 0);
        // Looks up every friend by id and back again, which fails if the lookup still holds row
        // numbers from before the shift.
        for (const Friendship& f : friends) EXPECT_EQ(model.keyOf(model.rowOfContact(f.id)), f.id);
    }
}

// A change applied row by row leaves the rows exactly as listing the new friends would, wherever
// the friend lands: first or last of a letter, under a letter of his own or "#", beside a friend
// of the same name, renamed into another letter, or gone with his letter.
TEST(ContactsListModel, AChangeAppliedRowByRowListsAsTheWholeListWould)
{
    struct Case {
        const char* what;
        std::function<void(QList<Friendship>&)> change;
        int inserted, removed, changed;
    };
    // Letters count as rows here too. Renaming u41 takes one row out of C and adds two, Q and
    // Quinn; the remark "Dad" keeps u42 under D but moves him ahead of "Dname 002", so he counts
    // once as removed and once as inserted.
    const Case cases[] = {
        {"first of a letter", [](QList<Friendship>& f) { f.append(friendNamed("n1", "Caaa")); }, 1, 0, 0},
        {"last of a letter", [](QList<Friendship>& f) { f.append(friendNamed("n1", "Czzz")); }, 1, 0, 0},
        {"last of the list", [](QList<Friendship>& f) { f.append(friendNamed("n1", "Kzzz")); }, 1, 0, 0},
        {"a new letter first", [](QList<Friendship>& f) { f.prepend(friendNamed("n1", "Aaron")); }, 2, 0, 0},
        {"a new letter last, by pinyin", [](QList<Friendship>& f) { f.insert(150, friendNamed("n1", "張偉")); }, 2, 0, 0},
        {"under # last", [](QList<Friendship>& f) { f.append(friendNamed("n1", "1st")); }, 2, 0, 0},
        {"beside a friend of the same name, by id", [](QList<Friendship>& f) {
             // Added in the reverse of their id order, so a listing that kept the order of arrival
             // among equal names would fail.
             f.append(friendNamed("u0a", f[0].name));
             f.append(friendNamed("u00", f[0].name));
         }, 2, 0, 0},
        {"a bio written", [](QList<Friendship>& f) { f[40].bio = QStringLiteral("tea"); }, 0, 0, 1},
        {"renamed into another letter", [](QList<Friendship>& f) { f[41].name = QStringLiteral("Quinn"); }, 2, 1, 0},
        {"a remark files him under it", [](QList<Friendship>& f) { f[42].remark = QStringLiteral("Dad"); }, 1, 1, 0},
        {"two gone, one came", [](QList<Friendship>& f) {
             // The higher position goes first, so that position 3 still means u3 afterwards.
             f.removeAt(17);
             f.removeAt(3);
             f.insert(10, friendNamed("n1", "Fnew"));
         }, 1, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContactIndex index;
        QList<Friendship> friends = crowd();
        ContactsListModel model;
        model.setRows(index.rows(friends, {}), friends);
        const QList<Friendship> before = friends;
        c.change(friends);
        const std::optional<FriendsChange> change = friendsChangeBetween(before, friends);
        // Ends the test before the empty optional would be dereferenced below.
        ASSERT_TRUE(change.has_value());
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.applyChange(index, *change);
        // The expected rows come from a new ContactIndex, so nothing the used index remembers can
        // reach them. The text form is compared first because its failure message can be read; the
        // rows themselves follow.
        EXPECT_EQ(listRowsLayout(model.rows(), model.friends()), listRowsLayout(ContactIndex().rows(friends, {}), friends));
        EXPECT_EQ(model.rows(), ContactIndex().rows(friends, {}));
        int in = 0, out = 0;
        for (const QList<QVariant>& s : inserted) in += s.at(2).toInt() - s.at(1).toInt() + 1;
        for (const QList<QVariant>& s : removed) out += s.at(2).toInt() - s.at(1).toInt() + 1;
        EXPECT_EQ(in, c.inserted);
        EXPECT_EQ(out, c.removed);
        EXPECT_EQ(int(changed.size()), c.changed);
    }
    // The last friend of a letter takes it along; a reload of many friends is no change to apply.
    ContactIndex index;
    QList<Friendship> friends{friendNamed("a", "Ann"), friendNamed("b", "Bea"), friendNamed("c", "Cy")};
    ContactsListModel model;
    model.setRows(index.rows(friends, {}), friends);
    const QList<Friendship> before = friends;
    friends.removeAt(1);
    model.applyChange(index, *friendsChangeBetween(before, friends));
    EXPECT_EQ(listRowsLayout(model.rows(), model.friends()), QStringLiteral("++++ A: Ann | C: Cy"));
    // The next difference has to start from the list the model holds now, with Bea already gone,
    // not from the first one.
    const QList<Friendship> without = friends;
    friends.append(friendNamed("d", "Bo"));
    model.applyChange(index, *friendsChangeBetween(without, friends));
    EXPECT_EQ(listRowsLayout(model.rows(), model.friends()), QStringLiteral("++++ A: Ann | B: Bo | C: Cy")) << "a letter between two";
    EXPECT_FALSE(friendsChangeBetween(crowd(), {}).has_value());
    EXPECT_TRUE(friendsChangeBetween(crowd(), crowd())->came.isEmpty());
}

// A friend filed above the viewport (an accepted request under "A") leaves the rows on screen
// where they stood; one below it does not scroll at all.
TEST(ContactsListView, RowsComingAboveTheViewportDoNotMoveWhatItShows)
{
    ContactIndex index;
    QList<Friendship> friends = crowd();
    ContactsListModel model;
    ContactsListLook look;
    ContactsListView view;
    view.setModel(&model);
    // The view is the delegate's parent and deletes it, as setItemDelegate takes no ownership.
    // Model and look are declared before the view and so outlive both.
    auto* delegate = new ContactsRowDelegate(model, look, []() -> const AppPalette& { return AppPalette::light(); }, &view);
    view.setItemDelegate(delegate);
    model.setRows(index.rows(friends, {}), friends);
    view.resize(360, 400);
    view.show();
    // The layout must have run before the scroll bar is set, because setValue clamps to the
    // current range.
    QApplication::processEvents();
    view.verticalScrollBar()->setValue(6000);
    QApplication::processEvents();
    const QModelIndex top = view.indexAt(QPoint(1, 1));
    ASSERT_TRUE(top.isValid());
    const QString key = model.keyOf(top.row());
    // May be negative when the top row is partly scrolled off; comparing it catches a shift
    // smaller than a row.
    const int offset = view.visualRect(top).top();

    for (const auto& [name, above] : {std::pair{"Aaron", true}, std::pair{"Zed", false}}) {
        SCOPED_TRACE(name);
        const int before = view.verticalScrollBar()->value();
        friends.append(friendNamed(QStringLiteral("new-") + name, name));
        // The friends add up over the two rounds: Zed is filed with Aaron already listed, and his
        // letter Z comes after K, below the viewport.
        view.keepingTopRow([&] { model.setRows(index.rows(friends, {}), friends); });
        QApplication::processEvents();
        const QModelIndex now = view.indexAt(QPoint(1, 1));
        ASSERT_TRUE(now.isValid());
        EXPECT_EQ(model.keyOf(now.row()), key);
        EXPECT_EQ(view.visualRect(now).top(), offset);
        // "Aaron" brings his row and the letter "A" above: the bar follows by both.
        if (above) EXPECT_GT(view.verticalScrollBar()->value(), before);
        else EXPECT_EQ(view.verticalScrollBar()->value(), before);
    }
}

} // namespace
