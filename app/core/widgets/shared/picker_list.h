#pragma once
// The list of every people and conversation picker as one model, one delegate and one view:
// the entries that match the query in entry order, each painted with avatar, title, subtitle
// and a round check. The model keeps each title's lower case and pinyin, so a keystroke over
// thousands of entries is one pass of substring tests; the view reports taps (pointer, Space or
// Enter) and the rows reach assistive technology as list items named by their titles.
//
//   model->setEntries(entries); model->setQuery(QStringLiteral("zs"));
//   view->onTap = [=](const QString& id) { toggle(id); };

#include "app/core/utils/name_search.h"
#include "app/core/widgets/shared/tap_row_list_view.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QListView>
#include <QSet>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>

class AppPalette;
class GroupPictures;
class NetworkImageCache;

// One selectable target of a picker.
struct PickerEntry {
    QString id;
    QString title;
    QString avatarUrl;
    QString kind; // "group", "self", "agent" or a person kind such as "friend"
    QString subtitle;
    bool operator==(const PickerEntry&) const = default;
};

class PickerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1 };

    explicit PickerListModel(bool singlePick, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(shown_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setEntries(QList<PickerEntry> entries);
    const QList<PickerEntry>& entries() const { return entries_; }
    // Trimmed and lower case; an empty one lists every entry.
    void setQuery(const QString& query);
    void setSelectedIds(QSet<QString> ids);
    bool singlePick() const { return singlePick_; }

    const PickerEntry& at(int row) const { return entries_.at(shown_.at(row)); }
    bool selectedAt(int row) const { return selected_.contains(at(row).id); }
    // The shown row of that entry, or -1.
    int rowOf(const QString& id) const;

    // The titles whose pinyin a search may need that is not kept yet; then handed in (worked
    // out off the UI thread). A search before that works out what it needs itself.
    QStringList titlesWithoutPinyin() const;
    void addPinyin(const QHash<QString, PinyinKeys>& keys);

private:
    struct TitleKeys {
        QString lower;
        std::optional<PinyinKeys> pinyin;
    };
    bool matches(qsizetype entry, const QString& letters);
    void refilter();

    bool singlePick_;
    QList<PickerEntry> entries_;
    QList<TitleKeys> keys_; // by entry
    QList<qsizetype> shown_;
    QString query_;
    QSet<QString> selected_;
};

// The pinyin keys of the titles, one by one (slow: run it off the UI thread).
QHash<QString, PinyinKeys> pinyinKeysOf(const QStringList& titles);

class PickerRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    PickerRowDelegate(const PickerListModel& model, std::function<const AppPalette&()> palette, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kAvatar = 44;
    static constexpr int kCheck = 20;
    // Photos from the shared cache at the shown size, decoded off the UI thread, and the groups'
    // composed pictures; `viewport` repaints as they arrive. Only rows painted ask for theirs.
    void setAvatarSources(std::shared_ptr<NetworkImageCache> cache, std::shared_ptr<GroupPictures> groups, QWidget* viewport);
    void setMinimal(bool minimal) { minimal_ = minimal; }
    void setHoveredRow(int row) { hovered_ = row; }
    // Where the check stands in a row's rectangle.
    static QRect checkBox(const QRect& row);

private:
    void paintAvatar(QPainter& p, const QRect& box, const PickerEntry& entry, const AppPalette& pal) const;
    QImage cachedPhoto(QPainter& p, const QString& url) const;

    const PickerListModel& model_;
    std::function<const AppPalette&()> palette_;
    std::shared_ptr<NetworkImageCache> cache_;
    std::shared_ptr<GroupPictures> groups_;
    bool minimal_ = false;
    int hovered_ = -1;
    mutable QSet<QString> requested_;
};

class PickerListView : public TapRowListView {
    Q_OBJECT
public:
    explicit PickerListView(QWidget* parent = nullptr);
    std::function<void(const QString& id)> onTap;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void rowTapped(int row, Qt::KeyboardModifiers) override { tap(row); }

private:
    void tap(int row);
};
