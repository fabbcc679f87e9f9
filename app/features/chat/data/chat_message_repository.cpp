#include "app/features/chat/data/chat_message_repository.h"

#include "app/core/db/message_mapper.h"
#include "app/core/db/sql_lists.h"
#include "platform/log/logger.h"
#include "platform/sqlite/upsert_sql.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>
#include <tuple>

namespace {

constexpr Logger repoLog{"db.messages"};
constexpr Logger messageRowLog{"chat.messages"};

const QString kOrderNewestFirst = QString(" ORDER BY emitted_at DESC, id DESC");

QString jsonText(const Json& j) { return json::toQString(j.dump()); }

template <typename T> Json jsonList(const std::vector<T>& items)
{
    Json list = Json::array();
    for (const T& item : items) list.push_back(item.toJson());
    return list;
}

// A text as the JSON library dumps it, quotes left out, written from UTF-16 directly: quote,
// backslash and characters below U+0020 escaped, the rest as it is, and a surrogate without its
// partner as "?" (what the conversion to UTF-8 makes of it).
void appendJsonEscaped(QString& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    qsizetype plain = 0; // start of the run not yet written
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        const bool surrogate = c >= 0xd800 && c <= 0xdfff;
        if (c >= 0x20 && c != u'"' && c != u'\\' && !surrogate) continue;
        if (surrogate && c < 0xdc00 && i + 1 < n && p[i + 1].unicode() >= 0xdc00 && p[i + 1].unicode() <= 0xdfff) {
            ++i; // a whole pair
            continue;
        }
        out.append(p + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (surrogate) {
                out += u'?';
            } else {
                out += QLatin1String("\\u00");
                out += QLatin1Char(hex[c >> 4]);
                out += QLatin1Char(hex[c & 0xf]);
            }
        }
    }
    out.append(p + plain, n - plain);
}

// The fragments' JSON list as jsonList(fragments).dump() writes it; a text fragment is written
// directly (the same characters), since building and dumping its object for every stored
// message cost more than its statement.
QString bodyText(const std::vector<Fragment>& fragments)
{
    // Room for the whole list at once: growing it from a small start reallocated it several
    // times for every message, most of the cost of building a batch's statements.
    qsizetype room = 2;
    for (const Fragment& f : fragments) {
        const auto* text = f.as<TextFragment>();
        room += text ? 32 + text->text.size() + text->text.size() / 8 : 64;
    }
    QString out;
    out.reserve(room);
    out += u'[';
    for (const Fragment& f : fragments) {
        if (out.size() > 1) out += u',';
        if (const auto* text = f.as<TextFragment>()) {
            out += QLatin1String(R"({"kind":"text","text":")");
            appendJsonEscaped(out, text->text);
            out += QLatin1String(R"("})");
        } else {
            out += json::toQString(f.toJson().dump());
        }
    }
    out += u']';
    return out;
}

} // namespace

MessagesCompanion ChatMessageRepository::toCompanion(const Message& m)
{
    MessagesCompanion c = MessagesCompanion::insert(m.id, m.chatId, m.senderId, m.emittedAt, bodyText(m.fragments));
    c.senderDisplayName = m.senderDisplayName;
    c.mode = m.mode == MessageMode::thinking ? QStringLiteral("thinking") : QStringLiteral("normal");
    c.mentionsJson = m.mentions.empty() ? std::nullopt : std::optional<QString>(jsonText(jsonList(m.mentions)));
    c.replyJson = m.replyTo ? std::optional<QString>(jsonText(m.replyTo->toJson())) : std::nullopt;
    if (m.clientMsgId) c.clientMsgId = m.clientMsgId;
    c.metadataJson = m.metadata ? std::optional<QString>(jsonText(*m.metadata)) : std::nullopt;
    return c;
}

namespace {

// An id is the message's identity, not a slot: a frame reusing it never moves the row to another
// conversation or sender. The upsert itself refuses such a change (its update condition); a
// single store says so in the log, with the row it left alone.
const QString kSameOwner =
    QStringLiteral("\"messages\".\"chat_id\" = excluded.\"chat_id\" AND \"messages\".\"sender_id\" = excluded.\"sender_id\"");

SqlStatement guardedUpsert(const Message& message)
{
    return sqltable::upsertSqlOnce<MessagesTable>(ChatMessageRepository::toCompanion(message), &kSameOwner);
}

Task<void> logRefused(SqlExecutor* db, const Message& message)
{
    std::vector<SqlValue> args{message.id};
    const auto stored =
        co_await db->select(QString("SELECT chat_id, sender_id FROM messages WHERE id = ? LIMIT 1"), std::move(args));
    if (stored.empty()) co_return;
    repoLog.w("upsert refused id=" + message.id.toStdString() + ": stored in chat=" +
              stored.front().read<QString>("chat_id").toStdString() +
              " sender=" + stored.front().read<QString>("sender_id").toStdString() +
              ", frame names chat=" + message.chatId.toStdString() + " sender=" + message.senderId.toStdString());
}

// Works on the executor alone: the repository may be gone by the time a statement answers.
// A recall may land between a message's checks and its (batched) write: the same transaction
// takes out again any row whose id has a tombstone, so a recalled message never comes back.
std::vector<SqlStatement> recalledSweep(const std::vector<Message>& messages)
{
    return chatsql::overIdSlices(
        messages.size(), [&messages](size_t i) -> const QString& { return messages[i].id; },
        QLatin1StringView("DELETE FROM messages WHERE id IN ("),
        QLatin1StringView(") AND id IN (SELECT message_id FROM recall_tombstones)"));
}

// Rows per trip to the worker in a batch: it writes one slice while the next is being built.
// The first trip is short, so the worker starts while the second is still being built.
constexpr size_t kRowsPerTrip = 500;
constexpr size_t kRowsFirstTrip = 100;

// The upsert statements of messages[from, to), none for a message without an id.
void appendUpserts(const std::vector<Message>& messages, std::vector<SqlStatement>& out, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (!messages[i].id.isEmpty()) out.push_back(guardedUpsert(messages[i]));
}

Task<void> upsertOne(SqlExecutor* db, Message message)
{
    if (message.id.isEmpty()) co_return;
    SqlStatement upsert = guardedUpsert(message);
    const ExecResult done = co_await db->execute(std::move(upsert.sql), std::move(upsert.args));
    if (done.changes == 0) co_await logRefused(db, message);
}

} // namespace

Task<void> ChatMessageRepository::upsertFinalized(Message message)
{
    return upsertOne(db_, std::move(message));
}

Task<std::vector<bool>> ChatMessageRepository::upsertFinalizedMany(std::vector<Message> messages,
                                                                   SaveAlongside alongside)
{
    SqlExecutor* const db = db_;
    SqlWritePlan plan;
    try {
        // Planned before the transaction opens: the plan may read the database itself.
        if (alongside) {
            std::vector<size_t> all(messages.size());
            for (size_t i = 0; i < all.size(); ++i) all[i] = i;
            plan = co_await alongside(std::move(all));
        }
        auto write = [&messages, &plan](Tx& tx) -> Task<void> {
            // Every slice's trip is queued before the first is awaited, so the worker writes one
            // slice while the next is being built; all of them are awaited, the first failure
            // raised after the last.
            std::vector<Task<void>> trips;
            std::exception_ptr error;
            try {
                size_t from = 0;
                do {
                    const size_t to = std::min(messages.size(), from + (from == 0 ? kRowsFirstTrip : kRowsPerTrip));
                    std::vector<SqlStatement> last;
                    if (to == messages.size()) {
                        last = plan.statements;
                        for (SqlStatement& sweep : recalledSweep(messages)) last.push_back(std::move(sweep));
                    }
                    // The rows become statements on the worker: the messages stay as they are
                    // until every trip is back.
                    trips.push_back(tx.batchBuilt([rows = &messages, from, to, last = std::move(last)]() mutable {
                        std::vector<SqlStatement> slice;
                        slice.reserve(to - from + last.size());
                        appendUpserts(*rows, slice, from, to);
                        for (SqlStatement& s : last) slice.push_back(std::move(s));
                        return slice;
                    }));
                    from = to;
                } while (from < messages.size());
            } catch (...) {
                error = std::current_exception();
            }
            for (Task<void>& trip : trips) {
                try {
                    co_await std::move(trip);
                } catch (...) {
                    if (!error) error = std::current_exception();
                }
            }
            if (error) std::rethrow_exception(error);
        };
        Task<void> written = db->transaction(std::move(write));
        co_await std::move(written);
        plan.settle(true);
        co_return std::vector<bool>(messages.size(), true);
    } catch (const std::exception& e) {
        plan.settle(false);
        repoLog.w("batch store failed, storing " + std::to_string(messages.size()) + " messages one by one", e);
    }
    std::vector<bool> stored(messages.size(), false);
    for (size_t i = 0; i < messages.size(); ++i) {
        SqlWritePlan own;
        try {
            if (alongside) {
                std::vector<size_t> one(1, i);
                own = co_await alongside(std::move(one));
            }
            if (own.statements.empty()) {
                co_await upsertOne(db, messages[i]);
            } else {
                const Message& message = messages[i];
                auto body = [&message, &own](Tx& tx) -> Task<void> {
                    co_await upsertOne(&tx, message);
                    co_await tx.batch(own.statements);
                };
                co_await db->transaction(body);
            }
            own.settle(true);
            stored[i] = true;
        } catch (const std::exception& e) {
            own.settle(false);
            repoLog.w("store failed id=" + messages[i].id.toStdString(), e); // the caller learns it from stored[i]
        }
    }
    try {
        co_await db->batch(recalledSweep(messages));
    } catch (const std::exception& e) {
        repoLog.w("recalled rows not swept", e);
    }
    co_return stored;
}

namespace {

// The plain insert of a message's row (a conflicting id leaves the stored row alone). Its text
// depends only on which columns the row has: it is written once per set of columns, and every
// row of a batch with the same set shares it (the database reuses the prepared statement).
SqlStatement insertOnce(const MessagesCompanion& row)
{
    sqltable::validateInsert<MessagesTable>(row);
    quint64 present = 0;
    int bit = 0;
    std::vector<SqlValue> args;
    args.reserve(std::tuple_size_v<decltype(MessagesTable::columns())>);
    sqltable::forEachColumn<MessagesTable>([&](const auto& col) {
        const auto& slot = row.*col.slot;
        if (slot.present()) {
            present |= quint64(1) << bit;
            args.push_back(sqlvalue::encode(slot.value()));
        }
        ++bit;
    });
    static thread_local QHash<quint64, QString> texts;
    auto text = texts.constFind(present);
    if (text == texts.constEnd())
        text = texts.insert(present, sqltable::insertStatement(MessagesTable::sqlName, sqltable::toColumns<MessagesTable>(row),
                                                               sqltable::InsertMode::insert, MessagesTable::primaryKey, {},
                                                               std::nullopt)
                                         .sql);
    return SqlStatement{*text, std::move(args)};
}

} // namespace

Task<ChatMessageRepository::Added> ChatMessageRepository::insertIfAbsent(Message message)
{
    if (message.id.isEmpty()) co_return Added::alreadyStored;
    // No update clause: a conflicting id leaves the stored row exactly as it is.
    SqlStatement insert = insertOnce(toCompanion(message));
    const QString id = message.id;
    auto add = [&insert, id](Tx& tx) -> Task<Added> {
        std::vector<SqlValue> args{id};
        const auto recalled = co_await tx.select(QString("SELECT 1 FROM recall_tombstones WHERE message_id = ? LIMIT 1"), std::move(args));
        if (!recalled.empty()) co_return Added::recalled;
        const ExecResult done = co_await tx.execute(std::move(insert.sql), std::move(insert.args));
        co_return done.changes > 0 ? Added::added : Added::alreadyStored;
    };
    co_return co_await db_->transaction(std::move(add));
}

namespace {

// The ids among the slices' answers, for one read per slice inside a transaction.
Task<QSet<QString>> idsAmong(Tx& tx, const std::vector<Message>& messages, QLatin1StringView head, QLatin1StringView tail)
{
    QSet<QString> found;
    for (SqlStatement& read : chatsql::overIdSlices(
             messages.size(), [&messages](size_t i) -> const QString& { return messages[i].id; }, head, tail))
        for (const SqlRow& row : co_await tx.select(std::move(read.sql), std::move(read.args)))
            found.insert(row.read<QString>("id"));
    co_return found;
}

} // namespace

Task<ChatMessageRepository::AddedMany> ChatMessageRepository::insertIfAbsentMany(std::vector<Message> messages)
{
    // Rows are checked before the transaction opens: the first one that cannot be written ends
    // the batch there, as it would end a run of single inserts.
    std::vector<SqlStatement> inserts;
    inserts.reserve(messages.size());
    AddedMany out;
    for (const Message& message : messages) {
        try {
            if (message.id.isEmpty()) {
                inserts.push_back({});
                continue;
            }
            inserts.push_back(insertOnce(toCompanion(message)));
        } catch (...) {
            out.stoppedBy = std::current_exception();
            break;
        }
    }
    messages.resize(inserts.size());
    std::vector<Added>& added = out.added;
    added.assign(messages.size(), Added::alreadyStored);
    if (!messages.empty())
        co_await db_->transaction([&messages, &inserts, &added](Tx& tx) -> Task<void> {
            const QSet<QString> recalled = co_await idsAmong(
                tx, messages, QLatin1StringView("SELECT message_id AS id FROM recall_tombstones WHERE message_id IN ("), QLatin1StringView(")"));
            QSet<QString> stored =
                co_await idsAmong(tx, messages, QLatin1StringView("SELECT id FROM messages WHERE id IN ("), QLatin1StringView(")"));
            std::vector<SqlStatement> batch;
            for (size_t i = 0; i < messages.size(); ++i) {
                const QString& id = messages[i].id;
                if (id.isEmpty()) continue;
                if (recalled.contains(id)) {
                    added[i] = Added::recalled;
                } else if (!stored.contains(id)) {
                    stored.insert(id);
                    added[i] = Added::added;
                    batch.push_back(std::move(inserts[i]));
                }
            }
            if (!batch.empty()) co_await tx.batch(std::move(batch));
        });
    co_return out;
}

Task<bool> ChatMessageRepository::existsById(QString messageId)
{
    if (messageId.isEmpty()) co_return false;
    std::vector<SqlValue> args{messageId};
    auto rows = co_await db_->select(QString("SELECT 1 FROM messages WHERE id = ? LIMIT 1"), std::move(args));
    co_return !rows.empty();
}

Task<QSet<QString>> ChatMessageRepository::storedAmong(std::vector<QString> messageIds)
{
    // Every slice's statement is queued before the first is awaited, so all of them are ahead of
    // whatever the caller queues next (a store whose effect the answer must not see).
    std::vector<Task<std::vector<SqlRow>>> reads;
    for (SqlStatement& read : chatsql::overIdSlices(
             messageIds.size(), [&messageIds](size_t i) -> const QString& { return messageIds[i]; },
             QLatin1StringView("SELECT id FROM messages WHERE id IN ("), QLatin1StringView(")")))
        reads.push_back(db_->select(std::move(read.sql), std::move(read.args)));
    QSet<QString> stored;
    for (Task<std::vector<SqlRow>>& read : reads) {
        const std::vector<SqlRow> rows = co_await std::move(read);
        for (const SqlRow& row : rows) stored.insert(row.read<QString>("id"));
    }
    co_return stored;
}

Task<std::vector<Message>> ChatMessageRepository::selectMessages(QString where, std::vector<SqlValue> args, int limit)
{
    auto rows = co_await db_->select("SELECT * FROM messages WHERE " + where + kOrderNewestFirst + " LIMIT " +
                                         QString::number(limit),
                                     std::move(args));
    std::vector<Message> out;
    out.reserve(rows.size());
    if (rows.empty()) co_return out;
    const std::vector<int> positions = sqltable::columnPositions<MessagesTable>(rows.front());
    for (const SqlRow& row : rows) {
        // One damaged row must not hide the rest of its conversation.
        try {
            out.push_back(MessageMapper::fromRow(sqltable::readRowAt<MessagesTable>(row, positions)));
        } catch (const std::exception& e) {
            messageRowLog.w("unreadable stored message skipped", e);
        }
    }
    co_return out;
}

Task<std::vector<Message>> ChatMessageRepository::loadPage(QString chatId, PageCursor cursor)
{
    QString where = QString("chat_id = ?");
    std::vector<SqlValue> args{chatId};
    if (cursor.beforeEmittedAt && cursor.beforeId) {
        where += QString(" AND (emitted_at < ? OR (emitted_at = ? AND id < ?))");
        args.insert(args.end(), {*cursor.beforeEmittedAt, *cursor.beforeEmittedAt, *cursor.beforeId});
    }
    auto page = co_await selectMessages(where, std::move(args), kPageSize);
    std::reverse(page.begin(), page.end());
    co_return page;
}

Task<std::optional<Message>> ChatMessageRepository::latestMessage(QString chatId)
{
    std::vector<SqlValue> args{chatId};
    auto rows = co_await selectMessages(QString("chat_id = ?"), std::move(args), 1);
    if (rows.empty()) co_return std::nullopt;
    co_return std::optional<Message>(rows.front());
}

Task<std::vector<Message>> ChatMessageRepository::loadMediaMessages(QString chatId)
{
    if (chatId.isEmpty()) co_return std::vector<Message>{};
    std::vector<SqlValue> args{chatId, QString("%\"url\"%")};
    co_return co_await selectMessages(QString("chat_id = ? AND body_json LIKE ?"), std::move(args), kMediaLimit);
}

Task<std::vector<Message>> ChatMessageRepository::searchMessages(QString query, std::optional<QString> chatId)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) co_return std::vector<Message>{};
    // Only what a reader sees is searched: the text of text fragments and the names of file
    // fragments, never the keys or other members of the stored JSON.
    // LIKE alone folds ASCII only; both sides are folded as the hit classifier folds them.
    const QString pattern = "%" + chatsql::likeLiteral(trimmed.toCaseFolded()) + "%";
    QString where = QString(
        "CASE WHEN json_valid(body_json) AND json_type(body_json) = 'array' THEN EXISTS ("
        "SELECT 1 FROM json_each(messages.body_json) AS f WHERE json_type(f.value) = 'object' AND ("
        "(json_extract(f.value, '$.kind') = 'text' AND fold_case(json_extract(f.value, '$.text')) LIKE ?1 ESCAPE '\\') OR "
        "(json_extract(f.value, '$.kind') = 'file' AND fold_case(json_extract(f.value, '$.name')) LIKE ?1 ESCAPE '\\'))"
        ") ELSE 0 END");
    std::vector<SqlValue> args{pattern};
    if (chatId) {
        where = "chat_id = ?2 AND " + where;
        args.emplace_back(*chatId);
    }
    co_return co_await selectMessages(where, std::move(args), kSearchLimit);
}

Task<int64_t> ChatMessageRepository::deleteByIds(QString chatId, QSet<QString> messageIds)
{
    if (messageIds.isEmpty()) co_return 0;
    const auto slices = chatsql::slices(messageIds);
    co_return co_await db_->transaction([&](Tx& tx) -> Task<int64_t> {
        int64_t deleted = 0;
        for (const auto& slice : slices) {
            std::vector<SqlValue> args{chatId};
            chatsql::appendIds(args, slice);
            ExecResult r = co_await tx.execute(
                "DELETE FROM messages WHERE chat_id = ? AND id IN (" + chatsql::placeholders(slice.size()) + ")",
                std::move(args));
            deleted += r.changes;
        }
        co_return deleted;
    });
}

Task<int64_t> ChatMessageRepository::deleteByChatId(QString chatId)
{
    if (chatId.isEmpty()) co_return 0;
    std::vector<SqlValue> args{chatId};
    ExecResult r = co_await db_->execute(QString("DELETE FROM messages WHERE chat_id = ?"), std::move(args));
    co_return r.changes;
}
