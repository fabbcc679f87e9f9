/*
 * Binds the columns of the quarantine table to a full row struct and to a companion whose slots
 * may be absent. A frame is identified by its epoch together with its sequence number, and is kept
 * with its raw bytes, an error text and a creation time. insert() fills a companion in one call,
 * with the message id as the one part a caller may omit.
 */
#pragma once
// `quarantined_frames`: realtime frames that carried a delivery sequence number but could not
// be stored; kept so that an acknowledged frame is never lost. Nothing reads them back.

#include "platform/sqlite/table.h"

struct QuarantinedFrameRow {
    QString epoch;
    int64_t dseq = 0;
    // Bytes rather than a QString, so a frame that is not valid text can be held without loss from
    // decoding.
    QByteArray raw;
    QString error;
    int64_t createdAt = 0;
    std::optional<QString> messageId;
    bool operator==(const QuarantinedFrameRow&) const = default;
};

struct QuarantinedFramesCompanion {
    Value<QString> epoch;
    Value<int64_t> dseq;
    Value<QByteArray> raw;
    Value<QString> error;
    Value<int64_t> createdAt;
    Value<std::optional<QString>> messageId;
    Value<int64_t> rowid;

    // messageId arrives as a Value, so a caller can omit it, pass an explicit null or pass an id.
    static QuarantinedFramesCompanion insert(QString epoch, int64_t dseq, QByteArray raw, QString error, int64_t createdAt,
                                             Value<std::optional<QString>> messageId = {})
    {
        return {std::move(epoch), dseq, std::move(raw), std::move(error), createdAt, std::move(messageId), {}};
    }
};

struct QuarantinedFramesTable {
    using Row = QuarantinedFrameRow;
    using Companion = QuarantinedFramesCompanion;
    static constexpr const char* sqlName = "quarantined_frames";
    static constexpr const char* rowName = "QuarantinedFrameRow";
    static constexpr const char* companionName = "QuarantinedFramesCompanion";
    static inline const auto epoch = sqltable::column("epoch", "epoch", &Row::epoch, &Companion::epoch);
    static inline const auto dseq = sqltable::column("dseq", "dseq", &Row::dseq, &Companion::dseq);
    static inline const auto raw = sqltable::column("raw", "raw", &Row::raw, &Companion::raw);
    static inline const auto error = sqltable::column("error", "error", &Row::error, &Companion::error);
    static inline const auto createdAt = sqltable::column("created_at", "createdAt", &Row::createdAt, &Companion::createdAt);
    static inline const auto messageId = sqltable::column("message_id", "messageId", &Row::messageId, &Companion::messageId);
    static auto columns() { return std::tie(epoch, dseq, raw, error, createdAt, messageId); }
    // A sequence number may recur under another epoch: (a, 5) and (b, 5) are two rows, while a
    // second (a, 5) collides with the first.
    static inline const sqltable::Keys primaryKey{"epoch", "dseq"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(QuarantinedFramesTable)
