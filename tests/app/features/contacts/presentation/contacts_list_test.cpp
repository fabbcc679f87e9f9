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

namespace {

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
    for (int i = 0; i < 300; ++i)
        out.append(friendNamed(QStringLiteral("u%1").arg(i), QString(QChar(u'B' + i % 10)) + QStringLiteral("name %1").arg(i, 3, 10, QChar('0'))));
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
        model.setRows(index.rows(friends, {}));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        c.change(friends);
        const QList<ContactRow> next = index.rows(friends, {});
        model.setRows(next);
        EXPECT_EQ(model.rows(), next);
        int in = 0, out = 0;
        for (const QList<QVariant>& s : inserted) in += s.at(2).toInt() - s.at(1).toInt() + 1;
        for (const QList<QVariant>& s : removed) out += s.at(2).toInt() - s.at(1).toInt() + 1;
        EXPECT_EQ(in, c.inserted);
        EXPECT_EQ(out, c.removed);
        EXPECT_EQ(int(changed.size()), c.changed);
        EXPECT_EQ(reset.size(), 0);
        for (const Friendship& f : friends) EXPECT_EQ(model.at(model.rowOfContact(f.id)).key, f.id);
    }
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
    auto* delegate = new ContactsRowDelegate(model, look, []() -> const AppPalette& { return AppPalette::light(); }, &view);
    view.setItemDelegate(delegate);
    model.setRows(index.rows(friends, {}));
    view.resize(360, 400);
    view.show();
    QApplication::processEvents();
    view.verticalScrollBar()->setValue(6000);
    QApplication::processEvents();
    const QModelIndex top = view.indexAt(QPoint(1, 1));
    ASSERT_TRUE(top.isValid());
    const QString key = model.at(top.row()).key;
    const int offset = view.visualRect(top).top();

    for (const auto& [name, above] : {std::pair{"Aaron", true}, std::pair{"Zed", false}}) {
        SCOPED_TRACE(name);
        const int before = view.verticalScrollBar()->value();
        friends.append(friendNamed(QStringLiteral("new-") + name, name));
        view.keepingTopRow([&] { model.setRows(index.rows(friends, {})); });
        QApplication::processEvents();
        const QModelIndex now = view.indexAt(QPoint(1, 1));
        ASSERT_TRUE(now.isValid());
        EXPECT_EQ(model.at(now.row()).key, key);
        EXPECT_EQ(view.visualRect(now).top(), offset);
        // "Aaron" brings his row and the letter "A" above: the bar follows by both.
        if (above) EXPECT_GT(view.verticalScrollBar()->value(), before);
        else EXPECT_EQ(view.verticalScrollBar()->value(), before);
    }
}

} // namespace
