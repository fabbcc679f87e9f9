/*
 * Turns the published download list into the rows a list view shows, and keeps the two in step
 * with few model signals. show() is the way in: with filter and marks unchanged it tries
 * updateInPlace(), otherwise it works out which entries the filter keeps and hands them to
 * replace(). A row is only an index into all_, so all_, shown_ and stickers_ have to change
 * together, with no signal sent while they disagree. The free functions word a row's second line
 * from its status.
 */
#include "app/features/chat/presentation/downloads/downloads_list_model.h"

#include "app/core/downloads/sticker_suggestion.h"
#include "app/l10n/app_localizations.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

QString downloadProgressLabel(const DownloadItem& item)
{
    if (item.totalBytes >= 1) {
        // The fraction is rounded, not cut: 0.256 gives 26%, and 0.996 already reads 100% while
        // bytes are still coming in. A missing fraction counts as 0%.
        const int percent = static_cast<int>(std::lround(item.progress().value_or(0) * 100));
        return humanFileSize(item.receivedBytes) + QStringLiteral(" / ") + humanFileSize(item.totalBytes) +
               QStringLiteral(" · ") + QString::number(percent) + QLatin1Char('%');
    }
    // Without a total there is no percentage: the bytes received so far stand alone, or a plain
    // in-progress text before the first byte.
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
    const DownloadItem& entry = item(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return entry.fileName;
    case Qt::AccessibleDescriptionRole: return downloadRowMetaText(entry);
    default: return {};
    }
}

int DownloadsListModel::rowOf(const QString& id) const
{
    for (size_t r = 0; r < shown_.size(); ++r)
        if (all_[size_t(shown_[r])].id == id) return int(r);
    return -1;
}

int DownloadsListModel::rowAtEntry(size_t entry) const
{
    // A binary search, which holds only while shown_ is ascending. With shown_ {0, 3, 4}, entry 3
    // is row 1; entry 2 stops at the 3, does not match and gives -1.
    const auto it = std::lower_bound(shown_.begin(), shown_.end(), int(entry));
    return it != shown_.end() && *it == int(entry) ? int(it - shown_.begin()) : -1;
}

bool DownloadsListModel::keeps(const DownloadItem& item) const
{
    return filter_ == DownloadCategory::sticker ? isCollectedSticker(item, marks_) : categoryMatchesName(filter_, item.fileName);
}

void DownloadsListModel::show(const std::vector<DownloadItem>& all, DownloadCategory filter, const QStringList& marks)
{
    if (filter == filter_ && marks == marks_ && updateInPlace(all)) return;
    // Both are set before the loop because keeps() reads the members, not the arguments.
    filter_ = filter;
    marks_ = marks;
    std::vector<int> shown;
    std::vector<bool> stickers;
    for (size_t i = 0; i < all.size(); ++i)
        if (keeps(all[i])) {
            shown.push_back(int(i));
            stickers.push_back(isCollectedSticker(all[i], marks_));
        }
    replace(all, std::move(shown), std::move(stickers));
}

bool DownloadsListModel::updateInPlace(const std::vector<DownloadItem>& all)
{
    // A progress step publishes the same list with one entry's byte counts moved on; the
    // entries that did not change share their text with the last list, so comparing is cheap.
    if (all.size() != all_.size()) return false;
    // Everything is checked before anything is written, so a false return leaves the old list
    // whole for replace() to compare against.
    std::vector<size_t> changed;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == all_[i]) continue;
        if (all[i].id != all_[i].id || keeps(all[i]) != keeps(all_[i])) return false;
        changed.push_back(i);
    }
    for (size_t i : changed) {
        all_[i] = all[i];
        const int row = rowAtEntry(i);
        if (row < 0) continue;
        stickers_[size_t(row)] = isCollectedSticker(all_[i], marks_);
        emit dataChanged(index(row), index(row));
    }
    return true;
}

void DownloadsListModel::replace(const std::vector<DownloadItem>& all, std::vector<int> shown, std::vector<bool> stickers)
{
    // Rows are matched by id from either end; what lies between is replaced, and the kept rows
    // whose entry changed repaint. The old list answers until its rows between are gone.
    const size_t oldSize = shown_.size();
    const size_t newSize = shown.size();
    const auto oldId = [&](size_t r) -> const QString& { return all_[size_t(shown_[r])].id; };
    const auto newId = [&](size_t r) -> const QString& { return all[size_t(shown[r])].id; };
    size_t head = 0;
    while (head < oldSize && head < newSize && newId(head) == oldId(head)) ++head;
    // Bounded by what head left over, so no row is counted at both ends.
    size_t tail = 0;
    while (tail < oldSize - head && tail < newSize - head && newId(newSize - 1 - tail) == oldId(oldSize - 1 - tail)) ++tail;
    // With old ids A B C D and new ids A X Y D, head and tail are 1 and both ends are 3: rows 1 to
    // 2 go, then two new rows come in at 1 to 2.
    const size_t oldEnd = oldSize - tail;
    const size_t newEnd = newSize - tail;
    if (oldEnd > head) {
        beginRemoveRows({}, int(head), int(oldEnd - 1));
        shown_.erase(shown_.begin() + qsizetype(head), shown_.begin() + qsizetype(oldEnd));
        stickers_.erase(stickers_.begin() + qsizetype(head), stickers_.begin() + qsizetype(oldEnd));
        endRemoveRows();
    }
    // The kept rows, head then tail, as they were and as they are now.
    const std::vector<DownloadItem> old = std::exchange(all_, all);
    const std::vector<int> oldKept = shown_;
    const std::vector<bool> oldStickers = stickers_;
    // shown_ now points into the new list but holds just the kept rows, because beginInsertRows()
    // must still find the row count without the new ones.
    shown_.assign(shown.begin(), shown.begin() + qsizetype(head));
    shown_.insert(shown_.end(), shown.begin() + qsizetype(newEnd), shown.end());
    stickers_.assign(stickers.begin(), stickers.begin() + qsizetype(head));
    stickers_.insert(stickers_.end(), stickers.begin() + qsizetype(newEnd), stickers.end());
    if (newEnd > head) {
        beginInsertRows({}, int(head), int(newEnd - 1));
        shown_ = std::move(shown);
        stickers_ = std::move(stickers);
        endInsertRows();
    }
    for (size_t k = 0; k < oldKept.size(); ++k) {
        // A kept row of the tail sits behind the inserted ones: D above is k = 1 and lands on row
        // 3 + (1 - 1) = 3.
        const size_t r = k < head ? k : newEnd + (k - head);
        if (old[size_t(oldKept[k])] == all_[size_t(shown_[r])] && oldStickers[k] == stickers_[r]) continue;
        emit dataChanged(index(int(r)), index(int(r)));
    }
}
