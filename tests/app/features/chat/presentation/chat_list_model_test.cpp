/*
 * Checks how the chat list model turns one list of rows into another, judged by the signals a view
 * would receive. Short strings stand for lists, one letter per row id, so a case reads as "before"
 * and "after". Each test fills the model first and attaches its signal spies afterwards, so that
 * the initial fill is not counted.
 */
#include "app/features/chat/presentation/chat_list_rows.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The row whose id equals changedTitle gets a different title under the same id, which makes it a
// content change and not a new row.
QList<ChatListRow> chatListRowsOf(const QString& ids, const QString& changedTitle = {})
{
    QList<ChatListRow> rows;
    for (const QChar c : ids) {
        ChatListRow row;
        row.id = QString(c);
        row.title = QString(c) == changedTitle ? QStringLiteral("new message") : QString(c);
        rows.push_back(row);
    }
    return rows;
}

QString chatListIdsOf(const ChatListModel& model)
{
    QString out;
    for (const ChatListRow& row : model.rows()) out += row.id;
    return out;
}

// One transition and its price in signals. Moves count signals, while removals and insertions
// count rows, so the model may group rows into ranges as it likes.
struct ChatListChange {
    const char* from;
    const char* to;
    int moves;   // rowsMoved signals expected
    int removed; // rows removed in all
    int inserted;
};

TEST(ChatListModelTest, RowsReachTheNewOrderWithTheLeastChangeTheViewSees)
{
    const ChatListChange cases[] = {
        {"abcdef", "dabcef", 1, 0, 0}, // a conversation with a new message goes to the top
        {"abcdef", "bcdaef", 1, 0, 0}, // one moves down
        {"abcdef", "fabcde", 1, 0, 0}, // the last goes to the top
        {"abc", "abcdef", 0, 0, 3},    // a page appended
        {"abcdef", "abef", 0, 2, 0},   // two left
        {"abcdef", "axyf", 0, 4, 2},   // a stretch replaced
        {"abc", "", 0, 3, 0},
        {"", "ab", 0, 0, 2},
        {"abcd", "dcba", 0, 4, 4},     // no single move explains it
    };
    for (const ChatListChange& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        ChatListModel model;
        // Fatal mode aborts at the first breach of the item model contract, such as an insert
        // signal that disagrees with the row count.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows(chatListRowsOf(QString::fromLatin1(c.from)));
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.setRows(chatListRowsOf(QString::fromLatin1(c.to)));
        EXPECT_EQ(chatListIdsOf(model), QString::fromLatin1(c.to));
        EXPECT_EQ(moved.size(), c.moves);
        int removedRows = 0;
        // Arguments 1 and 2 are the first and last row, both inclusive: a signal with 1 and 4
        // stands for 4 rows.
        for (const QList<QVariant>& args : removed) removedRows += args.at(2).toInt() - args.at(1).toInt() + 1;
        int insertedRows = 0;
        for (const QList<QVariant>& args : inserted) insertedRows += args.at(2).toInt() - args.at(1).toInt() + 1;
        EXPECT_EQ(removedRows, c.removed);
        EXPECT_EQ(insertedRows, c.inserted);
    }
}

TEST(ChatListModelTest, AMovedRowCarriesItsNewContentAndOtherRowsKeepTheirIndexes)
{
    ChatListModel model;
    model.setRows(chatListRowsOf(QStringLiteral("abcdef")));
    // Persistent indexes follow their row through moves but turn invalid if it is removed and
    // inserted again, so they show that b and f were left in place.
    const QPersistentModelIndex b(model.index(1));
    const QPersistentModelIndex f(model.index(5));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.setRows(chatListRowsOf(QStringLiteral("dabcef"), QStringLiteral("d")));

    EXPECT_EQ(model.at(0).title, QStringLiteral("new message"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    // Moving d from 3 to 0 pushes b from 1 to 2, while f lies behind the moved stretch and stays
    // at 5.
    EXPECT_EQ(b.row(), 2);
    EXPECT_EQ(f.row(), 5);
}

} // namespace
