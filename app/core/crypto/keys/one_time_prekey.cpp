/*
 * Creates, lists, reads and consumes one-time prekeys in the secure storage. Each public method
 * runs its whole sequence of reads and writes as one job on the storage's chain; the private
 * helpers start no job, so they can be called from inside one. A new batch goes from the generator
 * into the pool and then into the id list. A lookup tries the pool first and the per-key entries
 * second, and consuming a key clears both forms and its id.
 */
#include "app/core/crypto/keys/one_time_prekey.h"

#include "app/core/crypto/base64.h"
#include "platform/async/worker.h"

#include <algorithm>

namespace {

// Id 7 with half "priv" gives "opk.7.priv".
QString perKeyEntry(int id, const char* half) { return QStringLiteral("opk.%1.%2").arg(id).arg(QLatin1String(half)); }

// The list sits inside an object, the form in which getJson() returns it and readLiveIds() looks
// for it.
Json idsJson(const QList<int>& ids)
{
    Json list = Json::array();
    for (int id : ids) list.push_back(id);
    return Json{{"ids", list}};
}

// A missing member is reported as "null" and a wrong one by its own type, so a damaged pool entry
// throws instead of passing for an absent key.
QByteArray requiredKey(const Json& entry, const char* member)
{
    const auto it = entry.find(member);
    if (it == entry.end() || !it->is_string())
        throw json::JsonTypeError(member, "string", it == entry.end() ? "null" : it->type_name());
    return b64::decode(it->get<std::string>());
}

} // namespace

Task<QList<X25519KeyPair>> isolateKeyGen(int count)
{
    co_return co_await runOnWorker([count] { return x25519::generateKeyPairs(count); });
}

Task<QList<int>> OneTimePrekey::readLiveIds()
{
    std::optional<Json> stored = co_await storage_.getJson("opk.ids");
    QList<int> ids;
    if (!stored) co_return ids;
    const auto it = stored->find("ids");
    // No entry, no "ids" member and a null member all mean an empty list; other wrong types throw.
    if (it == stored->end() || it->is_null()) co_return ids;
    if (!it->is_array()) throw json::JsonTypeError("ids", "list", it->type_name());
    for (const Json& id : *it) {
        if (!id.is_number_integer()) throw json::JsonTypeError("ids", "integer", id.type_name());
        ids.append(id.get<int>());
    }
    co_return ids;
}

Task<QList<int>> OneTimePrekey::liveIds()
{
    co_return co_await storage_.jobs().run([this]() -> Task<QList<int>> { co_return co_await readLiveIds(); });
}

Task<QList<OneTimePrekeyRecord>> OneTimePrekey::generateBatch(int count, std::optional<int> startingId)
{
    co_return co_await storage_.jobs().run([this, count, startingId]() -> Task<QList<OneTimePrekeyRecord>> {
        QList<int> ids = co_await readLiveIds();
        // With live ids 3, 4 and 7 and no startingId, the batch starts at 8.
        const int firstId = startingId ? *startingId : ids.isEmpty() ? 1 : *std::max_element(ids.begin(), ids.end()) + 1;
        Json pool = (co_await storage_.getJson("opk.kps")).value_or(Json::object());
        // Awaited inside the job, so no other job on the chain can change the ids or the pool
        // between the reads above and the writes below.
        QList<X25519KeyPair> pairs = co_await generator_(count);
        QList<OneTimePrekeyRecord> records;
        // A generator that returns fewer pairs than asked for shortens the batch, and the ids stay
        // consecutive.
        for (int i = 0; i < count && i < pairs.size(); ++i) {
            const int id = firstId + i;
            pool[std::to_string(id)] = Json{{"priv", b64::encodeStd(pairs[i].privateKey)},
                                            {"pub", b64::encodeStd(pairs[i].publicKey)}};
            ids.append(id);
            records.append({id, pairs[i].publicKey, pairs[i].privateKey});
        }
        // Keys go in before ids, so a failure between the two writes leaves no newly listed id
        // without its key.
        co_await storage_.putJson("opk.kps", pool);
        co_await storage_.putJson("opk.ids", idsJson(ids));
        co_return records;
    });
}

Task<std::optional<OneTimePrekeyRecord>> OneTimePrekey::readKey(const Json& pool, int keyId)
{
    // Pooled keys live in one JSON entry; older installs kept one entry per key.
    const auto entry = pool.find(std::to_string(keyId));
    std::optional<QByteArray> priv;
    std::optional<QByteArray> pub;
    if (entry != pool.end() && entry->is_object()) {
        priv = requiredKey(*entry, "priv");
        pub = requiredKey(*entry, "pub");
    } else {
        priv = co_await storage_.getBytes(perKeyEntry(keyId, "priv"));
        pub = co_await storage_.getBytes(perKeyEntry(keyId, "pub"));
    }
    if (!priv || !pub) co_return std::nullopt;
    co_return OneTimePrekeyRecord{keyId, *pub, *priv};
}

Task<std::optional<OneTimePrekeyRecord>> OneTimePrekey::find(int keyId)
{
    co_return co_await storage_.jobs().run([this, keyId]() -> Task<std::optional<OneTimePrekeyRecord>> {
        const Json pool = (co_await storage_.getJson("opk.kps")).value_or(Json::object());
        co_return co_await readKey(pool, keyId);
    });
}

Task<std::optional<OneTimePrekeyRecord>> OneTimePrekey::consume(int keyId)
{
    co_return co_await storage_.jobs().run([this, keyId]() -> Task<std::optional<OneTimePrekeyRecord>> {
        const std::string name = std::to_string(keyId);
        Json pool = (co_await storage_.getJson("opk.kps")).value_or(Json::object());
        // Remembered because a key found only in the per-key entries needs no rewrite of the pool.
        const bool inPool = pool.contains(name);
        std::optional<OneTimePrekeyRecord> record = co_await readKey(pool, keyId);
        if (!record) co_return std::nullopt;
        if (inPool) {
            pool.erase(name);
            co_await storage_.putJson("opk.kps", pool);
        }
        // Done for a pooled key as well: a per-key pair left under the same id would be found by
        // the next readKey().
        co_await storage_.remove(perKeyEntry(keyId, "priv"));
        co_await storage_.remove(perKeyEntry(keyId, "pub"));
        QList<int> ids = co_await readLiveIds();
        ids.removeAll(keyId);
        co_await storage_.putJson("opk.ids", idsJson(ids));
        co_return record;
    });
}
