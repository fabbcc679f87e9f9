/*
 * A tap on an entry or on the "all" row changes selected_, and refresh() then passes that set to
 * the body, redraws the row's check and calls onChanged_. The set held by ArchivePickList is what
 * both widgets are drawn from, so code that changes it has to end in refresh(). The ordered ids
 * and the message total are worked out on request by walking items_.
 */
#include "app/features/chat_archive/presentation/archive_pick_list.h"

#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/features/chat_archive/logic/archive_format.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

ArchiveSelectAllRow::ArchiveSelectAllRow(QString label, int count, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    auto* title = new QLabel(label, this);
    title->setFont(kitFont(AppTextStyles::bodyMedium(), QFont::DemiBold));
    kitTint(title, KitRoles::textPrimary);
    auto* number = new QLabel(appL10n().archiveConversationCount(count), this);
    number->setFont(kitFont(AppTextStyles::bodySmall()));
    kitTint(number, KitRoles::textTertiary);
    row->addWidget(title);
    row->addWidget(number);
    row->addStretch(1);
    check_ = new PickerCheck(false, false, false, this);
    row->addWidget(check_);
}

// Deletes the current check, so a pointer taken from check() earlier is stale after this call.
// Full wins over partial: with both flags true the check is drawn full.
void ArchiveSelectAllRow::setLook(bool all, bool partial)
{
    // The check's look is fixed at construction; a new one takes the old one's place.
    auto* fresh = new PickerCheck(all, false, partial && !all, this);
    delete layout()->replaceWidget(check_, fresh); // the layout item it gives back is ours
    delete check_;
    check_ = fresh;
}

void ArchiveSelectAllRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A press released outside the row does nothing, and an empty onTap_ is allowed.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

ArchivePickList::ArchivePickList(ProviderContainer& scope, QList<ArchivePickItem> items, QSet<QString> selected, QString allLabel,
                                 std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), selected_(std::move(selected)), onChanged_(std::move(onChanged))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    all_ = new ArchiveSelectAllRow(allLabel, int(items_.size()), [this] { toggleAll(); });
    QList<PickerEntry> entries;
    for (const ArchivePickItem& item : items_) entries.append(item.entry);
    body_ = new FriendMultiPickerBody(scope,
                                      {.entries = entries,
                                       .selectedIds = selected_,
                                       .onTap = [this](const QString& id) { toggle(id); },
                                       .extraHeader = all_,
                                       .searchHint = appL10n().archiveSearchHint()},
                                      this);
    column->addWidget(body_);
    // Runs onChanged once before the constructor returns, so the callback can't count on the
    // caller already holding the new list.
    refresh();
}

// Walks items_ because a QSet has no dependable order; a selected id that is not among the items
// is left out.
QList<QString> ArchivePickList::selectedInOrder() const
{
    QList<QString> out;
    for (const ArchivePickItem& item : items_)
        if (selected_.contains(item.entry.id)) out.append(item.entry.id);
    return out;
}

int64_t ArchivePickList::selectedMessages() const
{
    int64_t sum = 0;
    for (const ArchivePickItem& item : items_)
        if (selected_.contains(item.entry.id)) sum = addArchiveCount(sum, item.messageCount); // counts read from a file
    return sum;
}

void ArchivePickList::toggle(const QString& id)
{
    if (!selected_.remove(id)) selected_.insert(id);
    refresh();
}

void ArchivePickList::toggleAll()
{
    // Comparing sizes is enough only while item ids are unique and selected_ holds no id from
    // outside items_. With 3 items and 2 selected this is false, so the tap selects all 3; the
    // next tap clears them.
    const bool all = !items_.isEmpty() && selected_.size() == items_.size();
    selected_.clear();
    if (!all)
        for (const ArchivePickItem& item : items_) selected_.insert(item.entry.id);
    refresh();
}

void ArchivePickList::refresh()
{
    body_->setSelectedIds(selected_);
    const bool all = !items_.isEmpty() && selected_.size() == items_.size();
    all_->setLook(all, !selected_.isEmpty());
    if (onChanged_) onChanged_();
}
