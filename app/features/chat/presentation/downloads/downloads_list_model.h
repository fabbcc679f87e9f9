#pragma once
// The rows of the Files tab: the entries of the downloads list that the filter keeps, each with
// its sticker mark. The list is published whole on every change (each progress step of a
// download among them), so the model compares it with the one it shows and touches only what
// changed: a changed entry repaints its row alone, and only the stretch between the kept
// leading and trailing rows is replaced.

#include "app/core/downloads/download_item.h"
#include "app/core/downloads/download_names.h"

#include <QAbstractListModel>
#include <QStringList>

#include <vector>

struct DownloadRow {
    DownloadItem item;
    bool sticker = false;
    bool operator==(const DownloadRow&) const = default;
};

// What the row says under or beside the name: the progress, the failure, or size and time.
QString downloadRowMetaText(const DownloadItem& item);

class DownloadsListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    // The name as the display text, the meta text as the description.
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<DownloadRow>& rows() const { return rows_; }
    const DownloadRow& at(int row) const { return rows_.at(size_t(row)); }
    // The row of the entry with that id; -1 when it is not shown.
    int rowOf(const QString& id) const;

    void show(const std::vector<DownloadItem>& all, DownloadCategory filter, const QStringList& marks);

private:
    bool keeps(const DownloadItem& item) const;
    // Only the entries that changed in place, when none of them enters or leaves the filter;
    // false when the list changed otherwise.
    bool updateInPlace(const std::vector<DownloadItem>& all);
    void setRows(std::vector<DownloadRow> rows);

    std::vector<DownloadItem> all_; // the list the rows were taken from
    std::vector<int> rowAt_;        // for each entry of all_: its row, or -1
    DownloadCategory filter_ = DownloadCategory::all;
    QStringList marks_;
    std::vector<DownloadRow> rows_;
};
