#pragma once
// The list area of a page that picks people in the friend picker: the kit's spinner while the
// source loads, its error view when it failed with nothing to show, a centred empty block, or the
// picker body. The body (and what is typed in its search) stays while only the entries change, and
// a state shown again is not rebuilt.
//
//   auto* area = new FriendPickerArea(scope, {.onTap = toggle, .searchHint = hint, .emptyText = none}, this);
//   area->setSource(value, entries, selected); // after each change of the source

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif
#include "app/core/widgets/shared/friend_multi_picker.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

struct FriendPickerAreaInputs {
    std::function<void(const QString& id)> onTap;
    QString searchHint;
    QString emptyText;       // the empty block's and the picker's
    QString emptyObjectName; // of the empty block
};

class FriendPickerArea : public QWidget {
    Q_OBJECT
public:
    enum class Shown { loading, error, empty, picker };

    FriendPickerArea(ProviderContainer& scope, FriendPickerAreaInputs inputs, QWidget* parent = nullptr);

    // loaded: the source holds a value (perhaps stale); failed: it failed and holds none.
    void setSource(const QList<PickerEntry>& entries, bool loaded, bool failed, const QSet<QString>& selectedIds);
    template <typename T>
    void setSource(const AsyncValue<T>& source, const QList<PickerEntry>& entries, const QSet<QString>& selectedIds)
    {
        setSource(entries, source.hasValue(), source.hasError() && !source.hasValue(), selectedIds);
    }
    void setSelectedIds(const QSet<QString>& ids);

    Shown shown() const { return shown_; }
    // The picker while entries are listed, else none.
    FriendMultiPickerBody* picker() const { return picker_; }
    QWidget* current() const { return view_; }

private:
    ProviderContainer& scope_;
    FriendPickerAreaInputs inputs_;
    QVBoxLayout* layout_;
    QPointer<QWidget> view_;
    FriendMultiPickerBody* picker_ = nullptr;
    QList<PickerEntry> entries_;
    Shown shown_ = Shown::loading;
};
