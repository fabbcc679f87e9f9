/*
 * Keeps one list of items for all sessions, oldest first, and hands out a session's share by
 * splitting that list. Reads by session drop expired items first, and additions and give-backs cut
 * the list from its old end. onChange fires after items are added, taken or given back, which lets
 * an owner save snapshotState(); restoreState() rebuilds the list without firing it. A caller that
 * fails to deliver what takeFor() returned must pass it to giveBack(), because the items have
 * already left the list.
 */
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"

#include "platform/time/clock.h"

void MachineInbox::changed()
{
    if (onChange) onChange();
}

void MachineInbox::prune()
{
    const int64_t cutoff = Clock::current().nowMs() - kTtlMs;
    // The comparison is strict, so an item exactly kTtlMs old is still kept.
    items_.removeIf([&](const MachineInboxItem& item) { return item.at.toMSecsSinceEpoch() < cutoff; });
}

void MachineInbox::leaveFor(const QString& sessionId, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || sessionId.isEmpty()) return;
    // The limit is shared by all sessions: with 50 items waiting, a new one pushes out the oldest,
    // whichever session it was for.
    items_.append({Clock::current().now(), trimmed, sessionId});
    while (items_.size() > kMaxItems) items_.removeFirst();
    changed();
}

QList<MachineInboxItem> MachineInbox::takeFor(const QString& sessionId)
{
    prune();
    QList<MachineInboxItem> taken;
    QList<MachineInboxItem> kept;
    // Both halves keep their order, so the session reads its messages oldest first.
    for (const MachineInboxItem& item : items_) (item.session == sessionId ? taken : kept).append(item);
    if (taken.isEmpty()) return taken;
    items_ = kept;
    changed();
    return taken;
}

bool MachineInbox::hasFor(const QString& sessionId)
{
    prune();
    for (const MachineInboxItem& item : items_)
        if (item.session == sessionId) return true;
    return false;
}

void MachineInbox::giveBack(const QList<MachineInboxItem>& items)
{
    if (items.isEmpty()) return;
    QList<MachineInboxItem> merged = items;
    merged.append(items_);
    // Messages may have arrived since the items were taken, so the merged list is sorted by time.
    // The sort is stable and the returned items come first, so they stay ahead on equal times. The
    // cut below then drops the oldest of the merged list, which can include returned ones.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const MachineInboxItem& a, const MachineInboxItem& b) { return a.at < b.at; });
    while (merged.size() > kMaxItems) merged.removeFirst();
    items_ = merged;
    changed();
}

Json MachineInbox::snapshotState() const
{
    Json list = Json::array();
    for (const MachineInboxItem& item : items_)
        list.push_back({{"at", item.at.toString(Qt::ISODateWithMs).toStdString()},
                        {"text", item.text.toStdString()},
                        {"session", item.session.toStdString()}});
    return list;
}

void MachineInbox::restoreState(const Json& value)
{
    // Cleared before the type check, so a value that is not a list still empties the inbox.
    items_.clear();
    if (!value.is_array()) return;
    for (const Json& entry : value) {
        if (!entry.is_object()) continue;
        const Json* text = json::find(entry, "text");
        const Json* session = json::find(entry, "session");
        const Json* at = json::find(entry, "at");
        // A bad entry is skipped by itself and the rest are still read. All three fields must be
        // strings, and the time must also parse below.
        if (!text || !text->is_string() || !session || !session->is_string() || !at || !at->is_string()) continue;
        const QDateTime when = QDateTime::fromString(QString::fromStdString(at->get<std::string>()), Qt::ISODateWithMs);
        const QString t = QString::fromStdString(text->get<std::string>());
        const QString s = QString::fromStdString(session->get<std::string>());
        if (!when.isValid() || t.isEmpty() || s.isEmpty()) continue;
        items_.append({when, t, s});
    }
}

QString renderInboxBlock(const QList<MachineInboxItem>& items)
{
    if (items.isEmpty()) return {};
    QStringList lines{QStringLiteral(
        "OWNER_INBOX — what arrived for you while you were working: your partner's messages, and answers to "
        "your earlier asks. Read them now and act on anything that changes what you should do:")};
    for (const MachineInboxItem& item : items) {
        QString text = item.text;
        // Line breaks become spaces so that each item stays one line of the list, such as "-
        // [14:05] run the tests".
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        lines << QStringLiteral("- [") + item.at.toLocalTime().toString(QStringLiteral("HH:mm")) + QStringLiteral("] ") +
                     text;
    }
    return lines.join(QLatin1Char('\n'));
}
