#pragma once
// The rows of the conversation list as the view draws them: conversation rows, section
// headers, message hits, the paging footer and the deleted chats entry, in one flat model, and
// the delegate that paints them from the palette.

#include "app/core/theme/app_palette.h"
#include "app/core/theme/brightness.h"
#include "app/features/chat/logic/chat_list/chat_list_view_rules.h"
#include "app/features/chat/presentation/chat_list_row_text.h"

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

#include <memory>
#include <functional>
#include <optional>
#include <vector>

struct ChatListRow {
    enum class Kind { chat, header, hit, footer, deletedEntry };
    Kind kind = Kind::chat;
    QString id;     // conversation id; a hit's message id
    QString chatId; // a hit's conversation
    QString title;
    QString time;
    ChatPreviewParts preview;
    int64_t unread = 0;
    bool muted = false;
    bool pinned = false;
    bool deletedMark = false;
    bool selected = false;
    bool open = false;
    bool focused = false;
    bool accent = false;  // header in the accent colour
    bool fileHit = false;
    bool loading = false; // footer: a page is loading
    QString query;        // hit: what to highlight
    QString avatarUrl;    // chat: the peer's or group's picture
    bool agent = false;   // chat: the peer is an agent
    bool group = false;   // chat: a group conversation

    bool operator==(const ChatListRow&) const = default;
};

// What a screen reader reads of a conversation row: title, last message with its marker, time
// and the unread count.
QString chatListRowLabel(const ChatListRow& row);

class ChatListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    // Rows keep their place by kind and id: kept rows repaint when changed, one moved row is
    // moved, and only the changed stretch between kept rows is replaced.
    void setRows(QList<ChatListRow> rows);
    const ChatListRow& at(int row) const { return rows_.at(row); }
    const QList<ChatListRow>& rows() const { return rows_; }

private:
    QList<ChatListRow> rows_;
};

class NetworkImageCache;

class ChatListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ChatListDelegate(const ChatListModel& model, std::function<const AppPalette&()> palette, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kChatRowHeight = 74;
    static constexpr int kAvatarSize = 50;
    // Photos come from the cache; `viewport` repaints as they arrive. Without one, monograms only.
    void setAvatarSource(std::shared_ptr<NetworkImageCache> cache, QWidget* viewport, std::function<bool()> minimal);
    // The composed picture of a group without its own (null while there is none).
    using GroupPicture = std::function<QImage(const QString& groupId, Brightness brightness, bool minimal)>;
    void setGroupPictures(GroupPicture picture) { groupPicture_ = std::move(picture); }

private:
    // The row fonts derived from the view's font, made again only when it changes.
    struct Fonts {
        QFont base;
        ChatListTextCache::FontId small, smallBold, title, badge, hitTitle, header, footer, entry;
    };
    const Fonts& fontsFor(const QFont& base) const;

    void paintChat(QPainter& p, const QRect& r, const ChatListRow& row, const Fonts& fonts) const;
    void paintHit(QPainter& p, const QRect& r, const ChatListRow& row, const Fonts& fonts) const;

    void paintAvatar(QPainter& p, const QRect& box, const ChatListRow& row, const AppPalette& pal) const;
    void paintGroupAvatar(QPainter& p, const QRect& box, const ChatListRow& row, const AppPalette& pal) const;
    // The photo at the row's size when the cache has it; else null, and its load started once.
    QImage cachedPhoto(QPainter& p, const QString& url) const;

    const ChatListModel& model_;
    std::function<const AppPalette&()> palette_;
    std::shared_ptr<NetworkImageCache> cache_;
    QPointer<QWidget> viewport_;
    std::function<bool()> minimal_;
    GroupPicture groupPicture_;
    mutable QSet<QString> requested_;
    mutable std::optional<Fonts> fonts_;
    mutable ChatListTextCache texts_;
};
