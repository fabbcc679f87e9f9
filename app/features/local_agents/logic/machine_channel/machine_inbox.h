#pragma once
// Owner messages and answers waiting for coding sessions: at most 50 items in all, each kept
// a day. A session takes its items on the back of its next verb reply.
//
//   inbox.leaveFor(sessionId, "ANSWER to ask …");
//   const QString block = renderInboxBlock(inbox.takeFor(sessionId));

#include "platform/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

struct MachineInboxItem {
    QDateTime at;
    QString text;
    QString session;
};

class MachineInbox {
public:
    static constexpr int kMaxItems = 50;
    static constexpr int64_t kTtlMs = 86'400'000;

    void leaveFor(const QString& sessionId, const QString& text);
    QList<MachineInboxItem> takeFor(const QString& sessionId);
    bool hasFor(const QString& sessionId);
    // Puts taken items back in front, as if they had never left (a reply that could not be
    // written must not lose them).
    void giveBack(const QList<MachineInboxItem>& items);

    Json snapshotState() const;
    // A list: replaced by its usable items; anything else leaves the inbox empty.
    void restoreState(const Json& value);

    const QList<MachineInboxItem>& items() const { return items_; }
    std::function<void()> onChange;

private:
    void prune();
    void changed();

    QList<MachineInboxItem> items_;
};

// The OWNER_INBOX block of a reply; empty for no items.
QString renderInboxBlock(const QList<MachineInboxItem>& items);
