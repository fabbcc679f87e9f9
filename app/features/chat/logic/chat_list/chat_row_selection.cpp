/*
 * Works out the selection that follows a click or a select-all, as a new value; the caller's
 * current one is never changed. The anchor set by one click is where a later extend starts.
 */
#include "app/features/chat/logic/chat_list/chat_row_selection.h"

#include "app/features/chat/logic/chat_list/chat_list_view_rules.h"

ChatRowClick clickChatRow(const ChatRowSelection& current, const QString& id, ChatClickKind kind,
                          const QList<QString>& shownIds)
{
    ChatRowSelection next = current;
    switch (kind) {
    case ChatClickKind::extend:
        if (!current.anchor) {
            next.anchor = id;
            next.selected = {id};
        } else if (*current.anchor != id) {
            // Adds to the existing picks without duplicates and leaves the anchor, so the next
            // extend measures from the same row.
            for (const QString& picked : shiftRangeIds(shownIds, *current.anchor, id))
                if (!next.selected.contains(picked)) next.selected.push_back(picked);
        }
        next.focused = id;
        return {next, false};
    case ChatClickKind::toggle:
        // A removal count of 0 means the row was not picked, so it gets added.
        if (next.selected.removeAll(id) == 0) next.selected.push_back(id);
        next.anchor = id;
        next.focused = id;
        return {next, false};
    case ChatClickKind::plain:
        break;
    }
    next.selected.clear();
    next.anchor = id;
    next.focused = id;
    return {next, true};
}

ChatRowSelection selectAllChatRows(const ChatRowSelection& current, const QList<QString>& shownIds)
{
    if (shownIds.isEmpty()) return current;
    return {shownIds, shownIds.front(), shownIds.front()};
}
