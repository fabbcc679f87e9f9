#pragma once
// The shared body of every people and conversation picker: a search field, an optional section
// header and extra header, and rows with avatar, title, subtitle and a round check. The owner
// keeps the selection and decides what a tap means; the body filters, draws and reports taps.
// Only the rows near the visible part of the list are built, and a row once built is kept until
// the entries change, so a keystroke over thousands of entries costs a filter and a few rows.
//
//   auto* body = new FriendMultiPickerBody(scope, {.entries = e, .onTap = toggle, .searchHint = hint});
//   body->setSelectedIds(selected);   // after each tap

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;

// One selectable target of a picker.
struct PickerEntry {
    QString id;
    QString title;
    QString avatarUrl;
    QString kind; // "group", "self", "agent" or a person kind such as "friend"
    QString subtitle;
    bool operator==(const PickerEntry&) const = default;
};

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

// One row of the picker; tracks its own hovering.
class PickerRow : public QWidget {
    Q_OBJECT
public:
    PickerRow(ProviderContainer& scope, const PickerEntry& entry, bool selected, bool singlePick,
              std::function<void()> onTap, QWidget* parent = nullptr);
    bool selected() const { return selected_; }
    bool hovered() const { return hovered_; }
    PickerCheck* check() const { return check_; }
    void setSelected(bool selected);

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    bool selected_;
    bool hovered_ = false;
    std::function<void()> onTap_;
    PickerCheck* check_ = nullptr;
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
    // The rows of the entries that match the query, in list order; builds those not built yet.
    QList<PickerRow*> rows();
    // The centred text shown instead of rows, empty while rows show.
    QString placeholderText() const;

protected:
    void showEvent(QShowEvent*) override;

private:
    void refilter();
    void stylePlaceholder();
    // Shows the rows of shown_[from, to) at their places and hides the other placed rows.
    void placeRows(qsizetype from, qsizetype to);
    // The rows within one viewport's height above and below the visible part.
    void placeVisibleRows();
    PickerRow* rowFor(qsizetype index); // of inputs_.entries
    void dropBuiltRows();

    ProviderContainer& scope_;
    FriendMultiPickerInputs inputs_;
    QString query_;
    QLineEdit* search_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QList<qsizetype> shown_; // indexes into inputs_.entries
    QHash<qsizetype, PickerRow*> built_; // by index into inputs_.entries
    QList<PickerRow*> placed_;
    int rowHeight_ = 0;
};
