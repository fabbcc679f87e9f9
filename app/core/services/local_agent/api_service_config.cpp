/*
 * Keeps model-service settings and daily usage in one JSON file, and the API keys apart from it in
 * the secure store. Stores opened on the same path share one in-memory cache, and each read or
 * change is queued on that cache's chain. An operation first calls ensureLoaded, which reloads the
 * cache if the file's stamp has changed, then works on the cache; operations that change it end
 * with flush, which writes changed keys and then the whole file. Work on the cache must stay
 * inside the chain, because loading and flushing suspend halfway through.
 */
#include "app/core/services/local_agent/api_service_config.h"

#include "platform/async/serial_chain.h"
#include "platform/log/logger.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/secure_store/secure_store.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace {

const Logger kStoreLog{"api.services"};

// Strings come out without quotes, anything else as its JSON text: "a" gives a, 4 gives 4 and true
// gives true.
QString jsonTextForm(const Json& v)
{
    if (v.is_string()) return json::toQString(v.get<std::string>());
    return json::toQString(v.dump());
}

// A missing key or a value that is not an array gives an empty list.
QStringList textList(const Json& j, std::string_view key)
{
    QStringList out;
    const Json* v = json::find(j, key);
    if (!v || !v->is_array()) return out;
    for (const Json& item : *v) out.append(jsonTextForm(item));
    return out;
}

// Takes an integer or a string holding one, so 5000 and " 5000 " both give 5000. Zero, negative
// numbers, fractions and other text fall back to the default, so the cap is at least 1.
int64_t capOf(const Json& j)
{
    const Json* v = json::find(j, "daily_token_cap");
    std::optional<int64_t> n;
    if (v && v->is_number_integer()) n = v->get<int64_t>();
    else if (v && v->is_string()) {
        bool ok = false;
        qlonglong parsed = json::toQString(v->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) n = parsed;
    }
    return n && *n >= 1 ? *n : ApiServiceConfig::kDefaultDailyTokenCap;
}

Json stringList(const QStringList& list)
{
    Json a = Json::array();
    for (const QString& s : list) a.push_back(s.toStdString());
    return a;
}

// Modification time in microseconds and size, as a cheap sign that the file changed: 100 s and
// 5,000 ns with 20 bytes gives "100000005|20". None when stat fails, as it does for a missing
// file.
std::optional<QString> stampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    const int64_t micros = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
    return QStringLiteral("%1|%2").arg(micros).arg(static_cast<qint64>(st.st_size));
}

QString keyEntry(const QString& id)
{
    return QString::fromLatin1(ApiServiceStore::kKeyPrefix) + id;
}

} // namespace

// For display. A key of four characters or fewer shows as dots, since its last four would be the
// whole key; "abcdefgh" shows as "efgh".
QString ApiServiceConfig::keyTail() const
{
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) return {};
    if (key.size() <= 4) return QStringLiteral("••••");
    return key.right(4);
}

// A model without an entry counts as having no vision. Code that must tell "unknown" from "no" has
// to look at visionByModel itself.
bool ApiServiceConfig::visionFor(const QString& model) const
{
    const bool* v = visionByModel.find(model);
    return v && *v;
}

// An API key is not required, so a server that works without one counts as configured.
bool ApiServiceConfig::isConfigured() const
{
    return !baseUrl.trimmed().isEmpty() && !defaultModel.trimmed().isEmpty();
}

// Does not fill apiKey; ensureLoaded does that from the secure store or from an older file.
ApiServiceConfig ApiServiceConfig::fromJson(const Json& j)
{
    ApiServiceConfig c;
    c.baseUrl = json::read<QString>(j, "base_url").trimmed();
    c.displayName = json::read<QString>(j, "display_name").trimmed();
    c.defaultModel = json::read<QString>(j, "default_model").trimmed();
    c.dailyTokenCap = capOf(j);
    c.knownModels = textList(j, "known_models");
    c.knownEfforts = textList(j, "known_efforts");
    const Json* tools = json::find(j, "supports_tools");
    // Tools count as supported unless the file holds an explicit false; a missing or non-boolean
    // value gives true.
    c.supportsTools = !(tools && tools->is_boolean()) || tools->get<bool>();
    // Only a literal true means vision. Any other value is kept as false, which still counts as an
    // entry for that model.
    if (const Json* vision = json::find(j, "vision_by_model"); vision && vision->is_object())
        for (const auto& [model, value] : vision->items())
            c.visionByModel.put(json::toQString(model), value.is_boolean() && value.get<bool>());
    return c;
}

// Leaves apiKey out on purpose: this object goes into the plain file, and the key belongs in the
// secure store.
Json ApiServiceConfig::toJson() const
{
    Json j = Json::object();
    j["base_url"] = baseUrl.toStdString();
    j["display_name"] = displayName.toStdString();
    j["default_model"] = defaultModel.toStdString();
    j["daily_token_cap"] = dailyTokenCap;
    j["known_models"] = stringList(knownModels);
    // Left out when empty, which textList reads back as an empty list.
    if (!knownEfforts.isEmpty()) j["known_efforts"] = stringList(knownEfforts);
    Json vision = Json::object();
    for (const auto& [model, flag] : visionByModel.entries()) vision[model.toStdString()] = flag;
    j["vision_by_model"] = vision;
    j["supports_tools"] = supportsTools;
    return j;
}

// Uses the local date, so the count starts over at local midnight rather than at midnight UTC.
QString ApiUsageDay::todayKey(const QDateTime& time)
{
    return time.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

ApiUsageDay ApiUsageDay::fromJson(const Json& j)
{
    return {json::read<QString>(j, "date"), json::read<int64_t>(j, "turns"), json::read<int64_t>(j, "tokens")};
}

Json ApiUsageDay::toJson() const
{
    Json j = Json::object();
    j["date"] = date.toStdString();
    j["turns"] = turns;
    j["tokens"] = tokens;
    return j;
}

// The state shared by all stores on one path. Its fields are read and changed inside operations on
// chain, with no lock of their own.
struct ApiServiceStore::Cache {
    bool loaded = false;
    InsertionMap<ApiServiceConfig> services;
    InsertionMap<ApiUsageDay> usage;
    // The file's stamp at the last load or successful write; none stands for no file. A difference
    // from the current stamp makes ensureLoaded read again.
    std::optional<QString> stamp;
    // Keys as the secure store holds them, so a flush writes only what changed.
    QHash<QString, QString> storedKeys;
    // Services whose key could not be read: an empty key there is not a reason to remove it.
    QSet<QString> keysUnread;
    // The file could not be read or parsed and could not be moved aside: never overwrite it.
    bool blocked = false;
    SerialChain chain;
};

namespace {

// Returns the same cache for the same path, so separately created stores see each other's changes.
// The mutex guards only the map; what is in a cache is ordered by its chain. Entries stay until
// the program ends.
std::shared_ptr<ApiServiceStore::Cache> cacheFor(const QString& path)
{
    static std::mutex guard;
    static std::map<QString, std::shared_ptr<ApiServiceStore::Cache>> caches;
    std::lock_guard lock(guard);
    auto& slot = caches[path];
    if (!slot) slot = std::make_shared<ApiServiceStore::Cache>();
    return slot;
}

// A file that cannot be read keeps its bytes: it moves aside under a name of its own.
bool setAside(const QString& path)
{
    // The first free name is taken, so earlier copies are kept: .unreadable, then .unreadable.2,
    // .unreadable.3 and so on.
    QString target = path + QStringLiteral(".unreadable");
    for (int n = 2; QFileInfo::exists(target); ++n) target = path + QStringLiteral(".unreadable.%1").arg(n);
    return QFile::rename(path, target);
}

// Must run inside the cache's chain, after ensureLoaded. Failures to store a key or write the file
// are logged, not thrown, so the caller finishes normally and the change stays in memory.
Task<void> flush(ApiServiceStore::Cache& cache, SecureStore& secure, QString path)
{
    if (cache.blocked) {
        kStoreLog.w("not writing the model-service file: it could not be read and was kept as it is");
        co_return;
    }
    for (const auto& [id, config] : cache.services.entries()) {
        const QString key = config.apiKey;
        // The contains test matters: value() gives an empty string for an unknown id, which would
        // look equal to an empty key.
        if (cache.storedKeys.contains(id) && cache.storedKeys.value(id) == key) continue;
        if (key.isEmpty() && cache.keysUnread.contains(id)) continue;
        try {
            if (key.isEmpty()) co_await secure.remove(keyEntry(id));
            else co_await secure.write(keyEntry(id), key);
            // Noted only after the secure store has accepted the change, so a failed one is tried
            // again at the next flush.
            cache.storedKeys.insert(id, key);
            cache.keysUnread.remove(id);
        } catch (const std::exception& e) {
            kStoreLog.w("storing a model-service key failed", e);
        }
    }
    Json services = Json::object();
    for (const auto& [id, config] : cache.services.entries()) services[id.toStdString()] = config.toJson();
    Json usage = Json::object();
    for (const auto& [id, day] : cache.usage.entries()) usage[id.toStdString()] = day.toJson();
    Json file = Json::object();
    file["version"] = 1;
    file["services"] = services;
    file["usage"] = usage;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the previous file as it was.
    QSaveFile out(path);
    const std::string bytes = file.dump();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0 || !out.commit()) {
        kStoreLog.w("writing the model-service file failed", out.errorString().toStdString());
        co_return;
    }
    // Remembering the stamp of our own write keeps the next operation from reading the file again.
    if (auto stamp = stampOf(path)) cache.stamp = stamp;
}

// Brings the cache in line with the file. The new content is gathered in local maps and moved into
// the cache at the end, replacing what was there; a file that has disappeared therefore leaves the
// cache empty.
Task<void> ensureLoaded(ApiServiceStore::Cache& cache, SecureStore& secure, QString path)
{
    const std::optional<QString> now = stampOf(path);
    const bool exists = QFileInfo::exists(path);
    // With no file, both stamps are none and an already loaded cache is kept.
    if (cache.loaded && now == cache.stamp) co_return;

    InsertionMap<ApiServiceConfig> services;
    InsertionMap<ApiUsageDay> usage;
    QHash<QString, QString> storedKeys;
    QSet<QString> keysUnread;
    bool movedKeys = false;
    // Taken before the file is read, so a write that lands during the read shows up as a new stamp
    // and causes another load next time.
    cache.stamp = now;
    cache.blocked = false;
    if (exists) {
        QFile in(path);
        std::optional<Json> decoded;
        if (in.open(QIODevice::ReadOnly)) decoded = json::tryParse(in.readAll().toStdString());
        if (!decoded || !decoded->is_object()) {
            kStoreLog.w("the model-service file cannot be read; it is kept aside and not overwritten");
            in.close();
            // Once the file is moved away the path is empty, which a stamp of none matches, and
            // the next flush may create a new file. If the move fails, blocked stops flush from
            // replacing the old bytes.
            if (setAside(path)) cache.stamp = std::nullopt;
            else cache.blocked = true;
        } else {
            const Json* servicesJson = json::find(*decoded, "services");
            if (servicesJson && servicesJson->is_object()) {
                for (const auto& [rawId, value] : servicesJson->items()) {
                    if (!value.is_object()) continue;
                    const QString id = json::toQString(rawId);
                    try {
                        ApiServiceConfig config = ApiServiceConfig::fromJson(value);
                        std::optional<QString> key;
                        if (const Json* legacy = json::find(value, "api_key"); legacy && legacy->is_string()) {
                            // A key in the file wins over the secure store. It is not entered in
                            // storedKeys, so the flush below sees it as changed and stores it.
                            key = json::toQString(legacy->get<std::string>());
                            movedKeys = true;
                        } else {
                            try {
                                key = co_await secure.read(keyEntry(id));
                                // A service without a stored key is noted with an empty one, so a
                                // later flush has nothing to remove for it.
                                storedKeys.insert(id, key.value_or(QString()));
                            } catch (const std::exception& e) {
                                // The service still loads, with an empty key. The mark tells flush
                                // that this emptiness comes from a failed read and not from the
                                // owner.
                                keysUnread.insert(id);
                                kStoreLog.w("reading a model-service key failed", e);
                            }
                        }
                        config.apiKey = key.value_or(QString());
                        services.put(id, std::move(config));
                    } catch (const std::exception& e) {
                        kStoreLog.w("skipping a model service that cannot be read", e);
                    }
                }
            }
            const Json* usageJson = json::find(*decoded, "usage");
            if (usageJson && usageJson->is_object()) {
                for (const auto& [rawId, value] : usageJson->items()) {
                    if (!value.is_object()) continue;
                    try {
                        usage.put(json::toQString(rawId), ApiUsageDay::fromJson(value));
                    } catch (const std::exception& e) {
                        kStoreLog.w("skipping a usage day that cannot be read", e);
                    }
                }
            }
        }
    }
    cache.services = std::move(services);
    cache.usage = std::move(usage);
    cache.storedKeys = std::move(storedKeys);
    cache.keysUnread = std::move(keysUnread);
    cache.loaded = true;
    // A key found in an older file leaves the file at once.
    if (movedKeys) co_await flush(cache, secure, path);
}

QString todayKeyNow()
{
    return ApiUsageDay::todayKey(Clock::current().now());
}

// A count from an earlier day reads as zero: 900 tokens recorded yesterday give today's date with
// 0 turns and 0 tokens. The old entry stays until recordUsage replaces it.
ApiUsageDay usageToday(const ApiServiceStore::Cache& cache, const QString& id)
{
    const QString today = todayKeyNow();
    const ApiUsageDay* day = cache.usage.find(id);
    if (day && day->date == today) return *day;
    return {today, 0, 0};
}

} // namespace

// cache_ has to be initialized after folder_, because filePath() reads it.
ApiServiceStore::ApiServiceStore(QString folder, std::shared_ptr<SecureStore> secureStore)
    : folder_(std::move(folder)), secure_(std::move(secureStore)), cache_(cacheFor(filePath()))
{
}

ApiServiceStore ApiServiceStore::forApplication()
{
    static std::shared_ptr<SecureStore> secure = std::make_shared<KeychainSecureStore>();
    return ApiServiceStore(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), secure);
}

// Also the key under which cacheFor shares the cache.
QString ApiServiceStore::filePath() const
{
    return QDir(folder_).filePath(QString::fromLatin1(kFileName));
}

// The operations below follow the same pattern: cache, secure store and path are copied into the
// closure, so the queued work does not depend on this object. The closure is a named local because
// a lambda coroutine reads its captures from the closure, which must live until the work is done.
// The caller gets a copy of the map.
Task<InsertionMap<ApiServiceConfig>> ApiServiceStore::readAll() const
{
    auto cache = cache_;
    auto secure = secure_;
    const QString path = filePath();
    auto op = [cache, secure, path]() -> Task<InsertionMap<ApiServiceConfig>> {
        co_await ensureLoaded(*cache, *secure, path);
        co_return InsertionMap<ApiServiceConfig>(cache->services);
    };
    co_return co_await cache->chain.run(op);
}

Task<std::optional<ApiServiceConfig>> ApiServiceStore::read(QString serviceId) const
{
    auto cache = cache_;
    auto secure = secure_;
    const QString path = filePath();
    auto op = [cache, secure, path, serviceId]() -> Task<std::optional<ApiServiceConfig>> {
        co_await ensureLoaded(*cache, *secure, path);
        const ApiServiceConfig* c = cache->services.find(serviceId);
        // The config is copied while still inside the chain; a pointer into the cache could dangle
        // after the next change.
        co_return c ? std::optional<ApiServiceConfig>(*c) : std::nullopt;
    };
    co_return co_await cache->chain.run(op);
}

// Replaces the whole entry, so a caller who wants to change one field has to start from a config
// it has read.
Task<void> ApiServiceStore::write(QString serviceId, ApiServiceConfig config) const
{
    auto cache = cache_;
    auto secure = secure_;
    const QString path = filePath();
    auto op = [cache, secure, path, serviceId, config]() -> Task<void> {
        // Loading first picks up changes made to the file by others, which the full rewrite in
        // flush would otherwise drop.
        co_await ensureLoaded(*cache, *secure, path);
        cache->services.put(serviceId, config);
        co_await flush(*cache, *secure, path);
    };
    co_await cache->chain.run(op);
}

Task<void> ApiServiceStore::remove(QString serviceId) const
{
    auto cache = cache_;
    auto secure = secure_;
    const QString path = filePath();
    auto op = [cache, secure, path, serviceId]() -> Task<void> {
        co_await ensureLoaded(*cache, *secure, path);
        cache->services.remove(serviceId);
        cache->usage.remove(serviceId);
        try {
            // flush only visits services still in the cache, so the key of a removed one has to be
            // deleted here. If that fails, the service and its usage are still removed.
            co_await secure->remove(keyEntry(serviceId));
            cache->storedKeys.remove(serviceId);
        } catch (const std::exception& e) {
            kStoreLog.w("removing a model-service key failed", e);
        }
        co_await flush(*cache, *secure, path);
    };
    co_await cache->chain.run(op);
}

Task<ApiUsageDay> ApiServiceStore::usage(QString serviceId) const
{
    auto cache = cache_;
    auto secure = secure_;
    const QString path = filePath();
    auto op = [cache, secure, path, serviceId]() -> Task<ApiUsageDay> {
        co_await ensureLoaded(*cache, *secure, path);
        co_return usageToday(*cache, serviceId);
    };
    co_return co_await cache->chain.run(op);
}

// Reading, adding and writing form one queued operation, so two turns that end together do not
// overwrite each other's count. Each service has a single entry, so the first record of a new day
// replaces the previous day's.
Task<ApiUsageDay> ApiServiceStore::recordUsage(QString serviceId, int64_t tokens) const
{
    auto cache = cache_;
    auto secure = secure_;
    const QString path = filePath();
    auto op = [cache, secure, path, serviceId, tokens]() -> Task<ApiUsageDay> {
        co_await ensureLoaded(*cache, *secure, path);
        ApiUsageDay day = usageToday(*cache, serviceId).plus(tokens);
        cache->usage.put(serviceId, day);
        co_await flush(*cache, *secure, path);
        co_return day;
    };
    co_return co_await cache->chain.run(op);
}
