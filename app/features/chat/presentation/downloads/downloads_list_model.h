#pragma once
// The rows of the Files tab: the entries of the downloads list that the filter keeps, each with
// its sticker mark. The list is published whole on every change (each progress step of a
// download among them), so the model compares it with the one it shows and touches only what
// changed: a changed entry repaints its row alone, and only the stretch between the kept
// leading and trailing rows is replaced.
//
// The model keeps the one copy of the list the page holds; a row is an entry's place in it, and
// the page and its list read the entries through the model.

#include "app/core/downloads/download_item.h"
#include "app/core/downloads/download_names.h"

#include <QAbstractListModel>
#include <QStringList>

#include <vector>

// A row taken out of the model, for what outlives a change of the list (an open, a menu).
struct DownloadRow {
    DownloadItem item;
    bool sticker = false;
};

// What the row says under or beside the name: the progress, the failure, or size and time.
QString downloadRowMetaText(const DownloadItem& item);

class DownloadsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(shown_.size()); }
    // The name as the display text, the meta text as the description.
    QVariant data(const QModelIndex& index, int role) const override;

    const DownloadItem& item(int row) const { return all_[size_t(shown_.at(size_t(row)))]; }
    bool sticker(int row) const { return stickers_.at(size_t(row)); }
    DownloadRow row(int row) const { return {item(row), sticker(row)}; }
    // The row of the entry with that id; -1 when it is not shown.
    int rowOf(const QString& id) const;

    void show(const std::vector<DownloadItem>& all, DownloadCategory filter, const QStringList& marks);

private:
    bool keeps(const DownloadItem& item) const;
    // The row of the entry at that place of the list, or -1.
    int rowAtEntry(size_t entry) const;
    // Only the entries that changed in place, when none of them enters or leaves the filter;
    // false when the list changed otherwise.
    bool updateInPlace(const std::vector<DownloadItem>& all);
    void replace(const std::vector<DownloadItem>& all, std::vector<int> shown, std::vector<bool> stickers);

    std::vector<DownloadItem> all_; // the list the rows were taken from
    std::vector<int> shown_;        // for each row: its entry's place in all_, ascending
    std::vector<bool> stickers_;    // for each row: whether it is a collected sticker
    DownloadCategory filter_ = DownloadCategory::all;
    QStringList marks_;
};
