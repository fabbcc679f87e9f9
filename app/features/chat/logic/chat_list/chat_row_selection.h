#pragma once
// The multi-selection of the conversation list: which rows are picked, the anchor of a Shift
// range and the row showing the focus ring. A value the list page keeps and replaces.
//
//   ChatRowClick c = clickChatRow(selection, id, ChatClickKind::extend, shownIds);
//   if (c.open) openChat(id);

#include <QList>
#include <QString>

#include <optional>

struct ChatRowSelection {
    QList<QString> selected; // in the order picked
    std::optional<QString> anchor;
    std::optional<QString> focused;

    bool contains(const QString& id) const { return selected.contains(id); }
    bool operator==(const ChatRowSelection&) const = default;
};

// A plain click; Ctrl or Meta held (toggle); Shift held (extend).
enum class ChatClickKind { plain, toggle, extend };

struct ChatRowClick {
    ChatRowSelection selection;
    bool open = false; // only a plain click opens the conversation
};

ChatRowClick clickChatRow(const ChatRowSelection& current, const QString& id, ChatClickKind kind,
                          const QList<QString>& shownIds);
// Every shown row, anchored and focused on the first; unchanged when nothing is shown.
ChatRowSelection selectAllChatRows(const ChatRowSelection& current, const QList<QString>& shownIds);
// Nothing picked, no anchor, no focus.
inline ChatRowSelection clearedChatRows() { return {}; }
