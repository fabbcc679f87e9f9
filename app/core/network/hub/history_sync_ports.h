#pragma once
// The records of a "history.transit" payload and the three history-sync roles the hub routes
// them to (each attached by the history-sync feature, or none). Readers throw
// `HistoryRecordError` for a record that lacks a required key; writers put "kind" first and
// leave out the optional keys that are absent.
//
//   Json wire = HistorySyncProgress{20, 45, "c1"}.toJson();
//   HistorySyncDone done = HistorySyncDone::fromJson(payload);

#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// A record that lacks a required key, or holds one of the wrong type.
class HistoryRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HistorySyncRequest {
    QString requesterDeviceId;
    std::optional<QString> sinceMessageId;
    std::optional<int64_t> sinceEmittedAt;
    // "acks": true — the asking device sends history_sync_ack records. Without it (a peer that
    // knows only the five transit records) the source must not wait for any.
    bool acks = false;
    static HistorySyncRequest fromJson(const Json& j);
    Json toJson() const;
};

struct HistorySyncProgress {
    int64_t pushed = 0;
    int64_t total = 0;
    std::optional<QString> currentChatId;
    static HistorySyncProgress fromJson(const Json& j);
    Json toJson() const;
};

struct HistorySyncDone {
    enum class EndReason { complete, cancelled, error };
    int64_t totalPushed = 0;
    EndReason endReason = EndReason::complete;
    std::optional<QString> errorMessage;
    static HistorySyncDone fromJson(const Json& j);
    Json toJson() const;
};

struct HistorySyncCancel {
    Json toJson() const;
};

// From the asking device to the source: every message up to position `received` (the source's
// count of messages pushed) arrived and is stored. With `resendFrom` the messages after that
// position did not all arrive: the source sends them again from there, starting with a progress
// record at that position.
struct HistorySyncAck {
    int64_t received = 0;
    std::optional<int64_t> resendFrom;
    static HistorySyncAck fromJson(const Json& j);
    Json toJson() const;
};

// One transferred message (also one line of a chat archive). `payload` is the record in its
// written form: "kind", "chat_id", "message_id", "sender_id", "sender_display_name" when
// known, "emitted_at" (an integer), "mode", "body", then "mentions", "reply" and "metadata"
// when present.
struct HistorySyncMessage {
    Json payload = Json::object();
    // Checks the required keys and their types; numbers are truncated to integers.
    static HistorySyncMessage fromJson(const Json& j);
    // The same record, its members moved out of `j` instead of copied.
    static HistorySyncMessage fromJson(Json&& j);
    const Json& toJson() const { return payload; }
    QString chatId() const;
    QString messageId() const;
};

class HistorySyncPusher {
public:
    virtual ~HistorySyncPusher() = default;
    // originDeviceId: the device the request's envelope came from.
    virtual Task<void> onRequest(HistorySyncRequest request, QString originDeviceId) = 0;
    // originDeviceId: the device the cancel's envelope came from; only the push's target ends it.
    virtual void cancel(const QString& originDeviceId) = 0;
    // originDeviceId: the device the acknowledgement came from; only the push's target counts.
    virtual void onAck(const HistorySyncAck& ack, const QString& originDeviceId)
    {
        (void)ack;
        (void)originDeviceId;
    }
};

class HistorySyncReceiver {
public:
    virtual ~HistorySyncReceiver() = default;
    virtual Task<void> onMessage(HistorySyncMessage message) = 0;
    // Completes once every message handed in before the call is stored.
    virtual Task<void> settled() { co_return; }
    // The same, asked while a transfer runs (settled() may also tidy up after it).
    virtual Task<void> written() { return settled(); }
    // Messages handed in that a store write did not take, since the last call; forgets them.
    virtual int64_t takeUnstoredCount() { return 0; }
    // The chat ids stored into since the last call, in order; forgets them.
    virtual std::vector<QString> takeTouchedChatIds() = 0;
};

class HistorySyncController {
public:
    virtual ~HistorySyncController() = default;
    // Whether message, progress and done records from that device belong to the transfer this
    // device asked for (only while it waits or runs, only from the device asked).
    virtual bool acceptsRecordsFrom(const QString& originDeviceId) const = 0;
    // A message record of the transfer reached this device and went to the receiver, in the
    // order the source sent it.
    virtual void onMessageArrived(const QString& messageId) { (void)messageId; }
    virtual void onProgress(const HistorySyncProgress& progress) = 0;
    virtual void onDone(const HistorySyncDone& done) = 0;
    // The done record as the hub hands it on: once every message that came before it is stored,
    // `unstored` of them not. A push the source calls complete ends in error here when any
    // message it counted did not arrive or was not stored.
    virtual void onDoneAfterStore(const HistorySyncDone& done, int64_t unstored)
    {
        (void)unstored;
        onDone(done);
    }
};
