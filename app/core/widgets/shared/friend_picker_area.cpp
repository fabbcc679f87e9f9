/*
 * Shows one view at a time for the state of a source and swaps it when the state changes.
 * setSource works out the state; if it is unchanged the present view stays, and a picker merely
 * receives the new entries and selection. Otherwise the old view is retired and a new one takes
 * its place in the layout.
 */
#include "app/core/widgets/shared/friend_picker_area.h"

#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/status_views.h"

#include <QVBoxLayout>

FriendPickerArea::FriendPickerArea(ProviderContainer& scope, FriendPickerAreaInputs inputs, QWidget* parent)
    : QWidget(parent), scope_(scope), inputs_(std::move(inputs)), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

void FriendPickerArea::setSource(const QList<PickerEntry>& entries, bool loaded, bool failed, const QSet<QString>& selectedIds)
{
    // Failure is tested first, then loading, so an empty list counts as empty only once loaded
    // without failure.
    const Shown next = failed ? Shown::error : !loaded ? Shown::loading : entries.isEmpty() ? Shown::empty : Shown::picker;
    if (view_ && next == shown_) {
        if (picker_) {
            // Rebuilding the rows drops what was built for the old list; equal entries keep them.
            if (entries != entries_) picker_->setEntries(entries);
            picker_->setSelectedIds(selectedIds);
        }
        entries_ = entries;
        return;
    }
    if (view_) {
        layout_->removeWidget(view_);
        // deleteLater waits for the event loop, so the old view is hidden now to keep it from
        // showing beside the new one.
        view_->hide();
        view_->deleteLater();
    }
    // Cleared because the old picker is about to be deleted; only the picker case sets it again.
    picker_ = nullptr;
    shown_ = next;
    entries_ = entries;
    switch (next) {
    case Shown::loading: view_ = new AppLoadingView(24, this); break;
    case Shown::error: view_ = new ErrorState({}, std::nullopt, {}, this); break;
    case Shown::empty:
        view_ = new EmptyState({}, inputs_.emptyText, std::nullopt, {}, this);
        view_->setObjectName(inputs_.emptyObjectName);
        break;
    case Shown::picker:
        picker_ = new FriendMultiPickerBody(scope_, {.entries = entries,
                                                      .selectedIds = selectedIds,
                                                      .onTap = inputs_.onTap,
                                                      .searchHint = inputs_.searchHint,
                                                      .emptyText = inputs_.emptyText},
                                            this);
        view_ = picker_;
        break;
    }
    layout_->addWidget(view_, 1);
}

void FriendPickerArea::setSelectedIds(const QSet<QString>& ids)
{
    // Without a picker the ids are dropped; the next setSource brings the selection along.
    if (picker_) picker_->setSelectedIds(ids);
}
