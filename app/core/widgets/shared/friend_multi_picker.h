#pragma once
// The shared body of every people and conversation picker: a search field, an optional section
// header and extra header, and the list (one model, one delegate, one view) with avatar, title,
// subtitle and a round check per row. The owner keeps the selection and decides what a tap
// means; the body filters, draws and reports taps. Only the rows in view are painted, and a
// keystroke over thousands of entries costs a pass over their kept search keys.
//
//   auto* body = new FriendMultiPickerBody(scope, {.entries = e, .onTap = toggle, .searchHint = hint});
//   body->setSelectedIds(selected);   // after each tap

#include "app/core/widgets/shared/picker_list.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QLineEdit>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class AppPalette;
class QLabel;
class QPainter;

// The entries whose title matches the query (already trimmed and lower case), in list order.
QList<PickerEntry> filterPickerEntries(const QList<PickerEntry>& entries, const QString& query);

// The avatar of an entry: the group avatar, the notes-to-self avatar, or the unified avatar.
class PickerEntryAvatar : public QWidget {
    Q_OBJECT
public:
    PickerEntryAvatar(ProviderContainer& scope, const PickerEntry& entry, int size, QWidget* parent = nullptr);
    QWidget* inner() const { return inner_; }
    QSize sizeHint() const override { return {size_, size_}; }

private:
    int size_;
    QWidget* inner_ = nullptr;
};

// The round check mark of picker rows.
class PickerCheck : public QWidget {
    Q_OBJECT
public:
    enum class Look { empty, ring, check, dash };
    PickerCheck(bool selected, bool hideUnselected = false, bool partial = false, QWidget* parent = nullptr);
    static Look lookFor(bool selected, bool hideUnselected, bool partial);
    // The mark in a box of its size (20 by 20), as the widget paints it; list delegates use it.
    static void paintLook(QPainter& p, const QRectF& box, Look look, const AppPalette& pal);
    Look look() const { return lookFor(selected_, hideUnselected_, partial_); }
    void setSelected(bool selected);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool selected_;
    bool hideUnselected_;
    bool partial_;
};

struct FriendMultiPickerInputs {
    QList<PickerEntry> entries;
    QSet<QString> selectedIds;
    std::function<void(const QString& id)> onTap;
    QString sectionHeader;
    QWidget* extraHeader = nullptr; // taken over by the body
    QString searchHint;
    QString emptyText;   // else "No contacts"
    QString noMatchText; // else "No matching contacts"
    bool singlePick = false;
};

class FriendMultiPickerBody : public QWidget {
    Q_OBJECT
public:
    FriendMultiPickerBody(ProviderContainer& scope, FriendMultiPickerInputs inputs, QWidget* parent = nullptr);
    ~FriendMultiPickerBody() override;

    void setEntries(QList<PickerEntry> entries);
    void setSelectedIds(QSet<QString> ids);
    QString query() const { return query_; }
    QLineEdit* searchField() const { return search_; }
    PickerListView* listView() const { return list_; }
    PickerListModel* listModel() const { return model_; }
    // The ids of the entries that match the query, in list order.
    QStringList shownIds() const;
    // Where that entry's row stands in the list's viewport (empty when not shown).
    QRect rowRect(const QString& id) const;
    // The check that entry's row shows (empty when not shown).
    PickerCheck::Look checkLook(const QString& id) const;
    // The centred text shown instead of rows, empty while rows show.
    QString placeholderText() const;

protected:
    void showEvent(QShowEvent*) override;

private:
    void refilter();
    void stylePlaceholder();
    void fillPinyin();

    ProviderContainer& scope_;
    FriendMultiPickerInputs inputs_;
    QString query_;
    QLineEdit* search_ = nullptr;
    PickerListModel* model_ = nullptr;
    PickerRowDelegate* delegate_ = nullptr;
    PickerListView* list_ = nullptr;
    QLabel* placeholder_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool pinyinRunning_ = false;
    ProviderSubscription minimalSub_;
};
