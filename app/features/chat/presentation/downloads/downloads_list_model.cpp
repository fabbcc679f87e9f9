/*
 * Turns the published download list into rows for a view and reports each difference with the
 * narrowest model signal that fits. show() first tries updateInPlace(), which copes with a list of
 * the same ids in the same order; otherwise it filters everything again and passes the result to
 * setRows(), which removes, inserts and repaints. The two paths share all_, rowAt_ and rows_,
 * which have to describe the same list whenever show() returns.
 */
#include "app/features/chat/presentation/downloads/downloads_list_model.h"

#include "app/core/downloads/sticker_suggestion.h"
#include "app/l10n/app_localizations.h"

#include <cmath>

namespace {

QString downloadProgressLabel(const DownloadItem& item)
{
    if (item.totalBytes >= 1) {
        // The percentage is rounded to the nearest whole number: a progress() of 0.256 reads as
        // 26%. With a total below 1 there is nothing to divide by, so the label falls back to the
        // bytes received so far.
        const int percent = static_cast<int>(std::lround(item.progress().value_or(0) * 100));
        return humanFileSize(item.receivedBytes) + QStringLiteral(" / ") + humanFileSize(item.totalBytes) +
               QStringLiteral(" · ") + QString::number(percent) + QLatin1Char('%');
    }
    return item.receivedBytes > 0 ? humanFileSize(item.receivedBytes) : appL10n().downloadsInProgress();
}

} // namespace

QString downloadRowMetaText(const DownloadItem& item)
{
    switch (item.status) {
    case DownloadStatus::downloading: return downloadProgressLabel(item);
    case DownloadStatus::failed: return appL10n().downloadsFailed();
    case DownloadStatus::completed: break;
    }
    return humanFileSize(item.totalBytes) + QLatin1Char(' ') + downloadTimeLabel(item.modifiedAtMs);
}

QVariant DownloadsListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const DownloadRow& row = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return row.item.fileName;
    case Qt::AccessibleDescriptionRole: return downloadRowMetaText(row.item);
    default: return {};
    }
}

int DownloadsListModel::rowOf(const QString& id) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].item.id == id) return int(i);
    return -1;
}

bool DownloadsListModel::keeps(const DownloadItem& item) const
{
    // Judges by the stored filter_ and marks_, so show() has to assign both before it filters a
    // new list.
    return filter_ == DownloadCategory::sticker ? isCollectedSticker(item, marks_) : categoryMatchesName(filter_, item.fileName);
}

void DownloadsListModel::show(const std::vector<DownloadItem>& all, DownloadCategory filter, const QStringList& marks)
{
    // The in-place path is tried only while filter and marks are unchanged, since it tests entries
    // against the stored ones.
    if (filter == filter_ && marks == marks_ && updateInPlace(all)) return;
    filter_ = filter;
    marks_ = marks;
    all_ = all;
    rowAt_.assign(all_.size(), -1);
    std::vector<DownloadRow> rows;
    for (size_t i = 0; i < all_.size(); ++i)
        if (keeps(all_[i])) {
            // Three entries of which the middle one is filtered out give rowAt_ 0, -1, 1.
            rowAt_[i] = int(rows.size());
            rows.push_back({all_[i], isCollectedSticker(all_[i], marks_)});
        }
    setRows(std::move(rows));
}

bool DownloadsListModel::updateInPlace(const std::vector<DownloadItem>& all)
{
    // A progress step publishes the same list with one entry's byte counts moved on; the
    // entries that did not change share their text with the last list, so comparing is cheap.
    if (all.size() != all_.size()) return false;
    std::vector<size_t> changed;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == all_[i]) continue;
        // Giving up here happens before anything is written, so show() can still rebuild from an
        // untouched state.
        if (all[i].id != all_[i].id || keeps(all[i]) != (rowAt_[i] >= 0)) return false;
        changed.push_back(i);
    }
    for (size_t i : changed) {
        all_[i] = all[i];
        const int row = rowAt_[i];
        if (row < 0) continue;
        rows_[size_t(row)] = {all[i], isCollectedSticker(all[i], marks_)};
        emit dataChanged(index(row), index(row));
    }
    return true;
}

void DownloadsListModel::setRows(std::vector<DownloadRow> rows)
{
    // Rows are matched by id from either end; what lies between is replaced, and the kept rows
    // whose entry changed repaint.
    const size_t oldSize = rows_.size();
    const size_t newSize = rows.size();
    size_t head = 0;
    while (head < oldSize && head < newSize && rows[head].item.id == rows_[head].item.id) ++head;
    size_t tail = 0;
    // The tail may use only what the head left over, or a row could be counted twice. Old A B C
    // against new A D C gives head 1 and tail 1, so row 1 is removed and D is inserted at 1.
    while (tail < oldSize - head && tail < newSize - head && rows[newSize - 1 - tail].item.id == rows_[oldSize - 1 - tail].item.id)
        ++tail;
    const size_t oldEnd = oldSize - tail;
    const size_t newEnd = newSize - tail;
    if (oldEnd > head) {
        beginRemoveRows({}, int(head), int(oldEnd - 1));
        rows_.erase(rows_.begin() + qsizetype(head), rows_.begin() + qsizetype(oldEnd));
        endRemoveRows();
    }
    if (newEnd > head) {
        beginInsertRows({}, int(head), int(newEnd - 1));
        rows_.insert(rows_.begin() + qsizetype(head), rows.begin() + qsizetype(head), rows.begin() + qsizetype(newEnd));
        endInsertRows();
    }
    // Both lists now hold the same ids in the same order. The insert above copied its rows, so new
    // ones compare equal here and are not signalled a second time.
    for (size_t i = 0; i < newSize; ++i) {
        if (rows[i] == rows_[i]) continue;
        rows_[i] = std::move(rows[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}
