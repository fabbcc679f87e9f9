#pragma once
// The searchable multi-select list of conversations both archive pages use: the kit's picker
// body with an "all" row as its header (label, count, a check full or partial), and the sum of
// the selected conversations' messages for the footer's summary.

#include "app/core/widgets/shared/friend_multi_picker.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>

struct ArchivePickItem {
    PickerEntry entry;
    int64_t messageCount = 0;
};

class ArchiveSelectAllRow : public QWidget {
    Q_OBJECT
public:
    ArchiveSelectAllRow(QString label, int count, std::function<void()> onTap, QWidget* parent = nullptr);
    void setLook(bool all, bool partial);
    PickerCheck* check() const { return check_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onTap_;
    PickerCheck* check_ = nullptr;
};

class ArchivePickList : public QWidget {
    Q_OBJECT
public:
    // Calls onChanged after every change of the selection.
    ArchivePickList(ProviderContainer& scope, QList<ArchivePickItem> items, QSet<QString> selected, QString allLabel,
                    std::function<void()> onChanged, QWidget* parent = nullptr);

    const QSet<QString>& selected() const { return selected_; }
    // The selected ids in list order.
    QList<QString> selectedInOrder() const;
    int64_t selectedMessages() const;
    FriendMultiPickerBody* body() const { return body_; }
    ArchiveSelectAllRow* allRow() const { return all_; }
    void toggle(const QString& id);
    void toggleAll();

private:
    void refresh();

    QList<ArchivePickItem> items_;
    QSet<QString> selected_;
    std::function<void()> onChanged_;
    FriendMultiPickerBody* body_ = nullptr;
    ArchiveSelectAllRow* all_ = nullptr;
};
