#pragma once
// The contacts tab's list: one model over the rows the index makes, a delegate that paints
// every kind of row (the shortcut rows, the letters, the friends with avatar, name and bio),
// and the view that turns the pointer and the keys into the page's actions.
//
//   model->setRows(index.rows(friends, query), friends);   // only the rows that changed move
//   view->onClick = [=](int row, Qt::KeyboardModifiers m) { ... };

#include "app/core/widgets/shared/tap_row_list_view.h"
#include "app/features/contacts/logic/contact_rows.h"
#include "app/features/contacts/logic/contact_selection.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <vector>

class AppPalette;
class NetworkImageCache;

class ContactsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KindRole = Qt::UserRole + 1, KeyRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Rows keep their place by kind and key: the leading and trailing rows that stay are kept
    // (repainted when their friend changed) and only the stretch between them is replaced. The
    // rows point into friends, which the model shares.
    void setRows(QList<ContactRow> rows, FriendList friends);
    // A friends change applied row by row to grouped rows of change.before: a friend's row
    // leaves and comes at its place, its letter with it when the group comes or goes; a friend
    // whose display name stays repaints where he is. Nothing else is looked at; the rows then
    // point into change.after.
    void applyChange(ContactIndex& index, const FriendsChange& change);
    const ContactRow& at(int row) const { return rows_.at(row); }
    const QList<ContactRow>& rows() const { return rows_; }
    // The list the rows point into.
    const FriendList& friends() const { return friends_; }
    // The friend of a contact row.
    const Friendship& friendOf(int row) const { return friends_.at(rows_.at(row).friendAt); }
    // A contact's id, a letter's letter; empty for the other rows.
    QString keyOf(int row) const;
    // The row of that contact, or -1.
    int rowOfContact(const QString& id) const;
    int rowOf(ContactRow::Kind kind) const;
    // What the "New friends" row counts; its row repaints.
    void setRequestCount(int count);
    int requestCount() const { return requestCount_; }

private:
    int findContact(ContactIndex& index, const Friendship& f) const;
    void removeContact(ContactIndex& index, const Friendship& f);
    void insertContact(ContactIndex& index, qsizetype friendAt);
    void rowsMoved() { byIdKnown_ = false; }

    QList<ContactRow> rows_;
    FriendList friends_;
    // The contact rows sorted by their friends' ids, made on the first look-up after a change.
    mutable std::vector<qint32> byId_;
    mutable bool byIdKnown_ = false;
    int requestCount_ = 0;
};

// What a screen reader reads of a row: a friend's name (with the agent and online marks), then
// the bio; a shortcut row its title (and the request count); a letter its letter.
QString contactRowLabel(const ContactsListModel& model, int row);

// The row state the delegate paints from, kept by the page.
struct ContactsListLook {
    ContactSelection selection;
    int hoveredRow = -1;
    bool minimal = false;
};

class ContactsRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ContactsRowDelegate(const ContactsListModel& model, const ContactsListLook& look, std::function<const AppPalette&()> palette,
                        QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kAvatar = 44;
    static constexpr int kContactRowHeight = 56;
    static constexpr int kShortcutRowHeight = 60;
    // Photos come from the shared cache, decoded at the shown size off the UI thread; `viewport`
    // repaints as they arrive. Only rows painted ask for theirs.
    void setAvatarSource(std::shared_ptr<NetworkImageCache> cache, QWidget* viewport);
    // Whether an agent is online now (its presence dot).
    void setPresence(std::function<bool(const QString& id)> online) { online_ = std::move(online); }
    // Rows painted so far that asked the cache for a photo (tests and benchmarks read it).
    int photoRequests() const { return int(requested_.size()); }

private:
    void paintContact(QPainter& p, const QRect& r, const Friendship& f, bool hovered, const AppPalette& pal) const;
    void paintShortcut(QPainter& p, const QRect& r, const ContactRow& row, bool hovered, const AppPalette& pal) const;
    void paintHeader(QPainter& p, const QRect& r, const QString& text, const AppPalette& pal) const;
    QImage cachedPhoto(QPainter& p, const QString& url) const;

    const ContactsListModel& model_;
    const ContactsListLook& look_;
    std::function<const AppPalette&()> palette_;
    std::shared_ptr<NetworkImageCache> cache_;
    std::function<bool(const QString&)> online_;
    mutable QSet<QString> requested_;
};

class ContactsListView : public TapRowListView {
    Q_OBJECT
public:
    explicit ContactsListView(QWidget* parent = nullptr);

    std::function<void(int row, Qt::KeyboardModifiers modifiers)> onClick;
    // row -1: the keyboard's row, at no pointer.
    std::function<void(int row, QPoint globalPos)> onMenu;
    std::function<bool(QKeyEvent*)> onKey;

    // Runs change and keeps the row at the top of the viewport where it stood, so rows coming
    // or going above it do not move what the user looks at.
    void keepingTopRow(const std::function<void()>& change);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void rowTapped(int row, Qt::KeyboardModifiers modifiers) override
    {
        if (onClick) onClick(row, modifiers);
    }

private:
    bool menuFromPress_ = false;
};
