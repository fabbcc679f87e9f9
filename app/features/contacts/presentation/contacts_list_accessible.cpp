/*
 * Presents the contacts list to assistive technology through Qt's accessibility interfaces. The
 * list object stands for the view and makes a row object when a row is first asked for; both read
 * the live model, view and look on each call. A row object holds a text key instead of a row
 * number, so it finds its row again after the model changes and turns invalid once the row is
 * gone. Installing stores the look's address on the view as a property, and the selection state is
 * read through it; the factory makes the list object when Qt asks for one.
 */
#include "app/features/contacts/presentation/contacts_list_accessible.h"

#include "app/features/contacts/presentation/contacts_list_view.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QHash>
#include <QPointer>
#include <QWindow>

#include <algorithm>

namespace {

using Kind = ContactRow::Kind;

// Names the dynamic property that carries the address of the look from the install call to lookOf.
const char* const kLookProperty = "contactsListLook";

// Null when the view is gone or no look was installed, so callers check before reading the
// selection. The pointer is stored as const void*, and the cast back must name the same type that
// was stored.
const ContactsListLook* lookOf(const ContactsListView* view)
{
    return view ? static_cast<const ContactsListLook*>(view->property(kLookProperty).value<const void*>()) : nullptr;
}

// A row's lasting name: a friend by id, a letter by itself, a shortcut row by its kind.
QString entryOf(const ContactsListModel& model, int row)
{
    // Friend 42 gives "c:42" and the letter B gives "l:B". rowOfEntry cuts the key off after two
    // characters, so a change to the prefixes has to be made in both functions.
    switch (model.at(row).kind) {
    case Kind::contact: return QStringLiteral("c:") + model.keyOf(row);
    case Kind::letter: return QStringLiteral("l:") + model.keyOf(row);
    default: return QStringLiteral("s:") + QString::number(int(model.at(row).kind));
    }
}

// The inverse of entryOf against the model as it is now; -1 when there is no model or the row has
// left.
int rowOfEntry(const ContactsListModel* model, const QString& entry)
{
    if (!model || entry.size() < 2) return -1;
    const QString key = entry.mid(2);
    switch (entry.at(0).unicode()) {
    case u'c': return model->rowOfContact(key);
    case u's': return model->rowOf(static_cast<Kind>(key.toInt()));
    default:
        // Letters have no index of their own, so the rows are scanned.
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->at(i).kind == Kind::letter && model->keyOf(i) == key) return i;
        return -1;
    }
}

ContactsListModel* modelOf(const ContactsListView* view) { return view ? qobject_cast<ContactsListModel*>(view->model()) : nullptr; }

// One row as assistive technology sees it. Methods that need the row look it up afresh and must
// handle -1, since the object can outlive its row.
class ContactsRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ContactsRowAccessible(ContactsListView* view, QString entry) : view_(view), entry_(std::move(entry)) {}

    int row() const { return view_ ? rowOfEntry(modelOf(view_), entry_) : -1; }
    const QString& entry() const { return entry_; }

    bool isValid() const override { return row() >= 0; }
    // A row has no QObject behind it, so Qt knows it by the id that child() registers.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ && view_->window() ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const int r = row();
        if (r < 0) return QString();
        const QModelIndex index = modelOf(view_)->index(r);
        if (t == QAccessible::Name) return index.data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Description) return index.data(Qt::AccessibleDescriptionRole).toString();
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        const int r = row();
        if (r < 0) return QRect();
        // visualRect answers in viewport coordinates while accessibility expects screen
        // coordinates. A row scrolled out of sight still gets a rectangle, outside the viewport.
        const QRect local = view_->visualRect(modelOf(view_)->index(r));
        return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override
    {
        const int r = row();
        if (r < 0) return QAccessible::ListItem;
        switch (modelOf(view_)->at(r).kind) {
        case Kind::letter:
        case Kind::toolsHeader: return QAccessible::Heading;
        case Kind::noMatch: return QAccessible::StaticText;
        default: return QAccessible::ListItem;
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const int r = row();
        if (r < 0) {
            s.invalid = true;
            return s;
        }
        const ContactRow& item = modelOf(view_)->at(r);
        if (role() == QAccessible::ListItem) {
            s.focusable = true;
            s.selectable = item.kind == Kind::contact;
            s.focused = view_->hasFocus() && view_->currentIndex().row() == r;
            const ContactsListLook* look = lookOf(view_);
            if (look && item.kind == Kind::contact) {
                const QString id = modelOf(view_)->keyOf(r);
                // An open contact counts as selected here too, even when it is not among the
                // picked ones.
                s.selected = look->selection.selected.contains(id) || look->selection.open == id;
            }
        } else {
            s.readOnly = true;
        }
        if (!view_->isVisible()) s.invisible = true;
        // Scrolled out of the viewport is reported apart from invisible, which is about the whole
        // view.
        if (!view_->viewport()->rect().intersects(view_->visualRect(modelOf(view_)->index(r)))) s.offscreen = true;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Headings and the "no match" text offer no actions, so the cast gives null for them.
        return type == QAccessible::ActionInterface && role() == QAccessible::ListItem ? static_cast<QAccessibleActionInterface*>(this)
                                                                                       : nullptr;
    }

    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        // An action can arrive after the row has left; it then does nothing.
        const int r = row();
        if (r < 0) return;
        if (name == pressAction() && view_->onClick) view_->onClick(r, Qt::NoModifier);
        // The menu opens at the row's centre in screen coordinates, as onMenu also gets them from
        // a right press.
        if (name == showMenuAction() && view_->onMenu) view_->onMenu(r, rect().center());
    }

private:
    // Clears itself when the view is destroyed, after which row() gives -1 and parent() and
    // window() give null.
    QPointer<ContactsListView> view_;
    QString entry_;
};

// The list itself, also offered as a table of one column so that rows and selection can be queried
// by number.
class ContactsListAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ContactsListAccessible(ContactsListView* view) : QAccessibleWidget(view, QAccessible::List) {}
    // The row objects were registered by child() and are deleted with the list. Each id is checked
    // first, because an interface may already have been removed from Qt's cache.
    ~ContactsListAccessible() override
    {
        for (QAccessible::Id id : std::as_const(children_))
            if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
    }

    ContactsListView* view() const { return static_cast<ContactsListView*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override
    {
        const ContactsListModel* model = modelOf(view());
        return model ? model->rowCount() : 0;
    }
    // Returns the same object for the same entry for as long as Qt still knows its id, so a moved
    // row keeps its identity. An id Qt has dropped is replaced by a new object under the same
    // entry.
    QAccessibleInterface* child(int index) const override
    {
        const ContactsListModel* model = modelOf(view());
        if (!model || index < 0 || index >= model->rowCount()) return nullptr;
        const QString entry = entryOf(*model, index);
        if (const auto it = children_.constFind(entry); it != children_.constEnd())
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it)) return known;
        auto* made = new ContactsRowAccessible(view(), entry);
        children_.insert(entry, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    // Searches the objects made so far; an object whose row has left gives -1, as does one this
    // list did not make.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto it = children_.cbegin(); it != children_.cend(); ++it)
            if (QAccessible::accessibleInterface(*it) == child) return rowOfEntry(modelOf(view()), it.key());
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point comes in screen coordinates and indexAt wants viewport ones.
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        if (!view()->hasFocus() || !view()->currentIndex().isValid()) return nullptr;
        return child(view()->currentIndex().row());
    }

    // One column of rows; the picked friends are the selected rows.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override { return column == 0 ? child(row) : nullptr; }
    int selectedCellCount() const override { return int(selectedRows().size()); }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> out;
        for (int row : selectedRows()) out.append(child(row));
        return out;
    }
    QString columnDescription(int) const override { return QString(); }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override { return 1; }
    int rowCount() const override { return childCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        QList<int> out;
        const ContactsListLook* look = lookOf(view());
        const ContactsListModel* model = modelOf(view());
        if (!look || !model) return out;
        // Picked friends that the current rows do not show are skipped. The sort puts the result
        // in row order, whatever order the ids come in.
        for (const QString& id : look->selection.selected)
            if (const int row = model->rowOfContact(id); row >= 0) out.append(row);
        std::sort(out.begin(), out.end());
        return out;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    // The selection is read-only through the table interface, so the four change requests report
    // failure.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Rows are found by their key each time they are asked; a change needs no bookkeeping.
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
    // Mutable because the const child() fills it. Entries of rows that left stay until the list
    // object dies, so a friend who returns can get the former object back.
    mutable QHash<QString, QAccessible::Id> children_;
};

// Null for other objects tells Qt to go on looking for an interface elsewhere.
QAccessibleInterface* contactsListFactory(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<ContactsListView*>(object)) return new ContactsListAccessible(view);
    return nullptr;
}

} // namespace

void installContactsListAccessibility(ContactsListView* view, const ContactsListLook* look)
{
    // The factory serves the whole process, so the first call installs it and later calls skip
    // this step.
    static const bool installed = [] {
        QAccessible::installFactory(contactsListFactory);
        return true;
    }();
    (void)installed;
    // The address alone is stored, so the look must stay alive for as long as the view can be
    // asked about its rows.
    view->setProperty(kLookProperty, QVariant::fromValue(static_cast<const void*>(look)));
    // One made before (the generic list of an item view, once a screen reader is on) would stay.
    if (QAccessible::isActive())
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(view); made && !dynamic_cast<ContactsListAccessible*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}
