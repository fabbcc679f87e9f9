/*
 * Turns typed settings into JSON texts and back, one INI entry per key. Setters encode the value
 * and meet in write(), which puts it into QSettings, clears a dead lock, syncs, and rolls back
 * when that fails. Getters meet in readValue(), which escapes the key, parses the entry and drops
 * what is outside the five kinds; typed() then tells an absent value from one of the wrong kind.
 * Each operation builds its own QSettings, while Qt shares the parsed content among those on the
 * same path.
 */
#include "platform/prefs/preference_store.h"

#include "platform/prefs/stale_lock.h"

#include "platform/json/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace {

constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A folder needs the execute bit as well, or its owner could not enter it.
constexpr auto kPrivateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// QSettings treats "/" and "\" as group separators; escaping them (and "%") keeps every key
// flat and exactly as given.
QString encodeKey(const QString& key)
{
    // For example "a/b%" is stored as "a%2Fb%25".
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        if (c == u'%') out += QStringLiteral("%25");
        else if (c == u'/') out += QStringLiteral("%2F");
        else if (c == u'\\') out += QStringLiteral("%5C");
        else out += c;
    }
    return out;
}

// Undoes encodeKey(). Because "%" itself was escaped, a key that literally contains "%2F" is
// stored as "%252F" and comes back unchanged.
QString decodeKey(const QString& stored)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(stored.toUtf8()));
}

bool isInt64(const Json& j)
{
    // The parser keeps non-negative integers as unsigned, so the upper bound is checked here:
    // 9223372036854775807 passes and 9223372036854775808 does not. This test must come first, as
    // is_number_integer() is also true for unsigned values.
    if (j.is_number_unsigned()) return j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return j.is_number_integer();
}

bool isStringList(const Json& j)
{
    // An empty array passes, so an empty list can be stored and read back.
    if (!j.is_array()) return false;
    for (const Json& e : j)
        if (!e.is_string()) return false;
    return true;
}

// One stored value, or nothing when the entry is missing or not one of the five kinds.
std::optional<Json> decodeValue(const QSettings& s, const QString& storedKey)
{
    const QVariant raw = s.value(storedKey);
    // An INI entry with unquoted commas arrives from QSettings as a list rather than a text, and
    // so counts as absent.
    if (raw.typeId() != QMetaType::QString) return std::nullopt;
    // Malformed text gives a discarded value instead of an exception; it matches none of the kinds
    // below.
    Json j = Json::parse(raw.toString().toStdString(), nullptr, /*allow_exceptions=*/false);
    if (j.is_string() || j.is_boolean() || j.is_number_float() || isInt64(j) || isStringList(j)) return j;
    return std::nullopt;
}

// Expects a value that passed decodeValue(), which is why the last case needs no test. Doubles are
// asked for before is_number(), which is true for them too.
const char* kindName(const Json& j)
{
    if (j.is_string()) return "text";
    if (j.is_boolean()) return "boolean";
    if (j.is_number_float()) return "double";
    if (j.is_number()) return "integer";
    return "text list";
}

QString encodeValue(const Json& j)
{
    // Bytes that are not valid UTF-8 become replacement characters; the default handling would
    // throw. Doubles keep their fraction mark, 3.0 being written as "3.0", which is how they are
    // read back as doubles.
    return QString::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Passes an absent value through as absent and throws only when a value is there but of another
// kind.
template <typename Check>
std::optional<Json> typed(const std::optional<Json>& value, const QString& key, const char* wanted, Check check)
{
    if (!value) return std::nullopt;
    if (!check(*value))
        throw PreferenceTypeError("preference \"" + key.toStdString() + "\" holds a " + kindName(*value) +
                                  ", not a " + wanted);
    return value;
}

} // namespace

QString PreferenceStore::defaultFilePath()
{
    // The application's configuration folder for organisation and application "Halvorn",
    // independent of whether the process has set those names yet.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Halvorn/Halvorn/preferences.ini");
}

PreferenceStore::PreferenceStore(QString filePath) : filePath_(std::move(filePath))
{
    const QString dir = QFileInfo(filePath_).absolutePath();
    // Permissions are set only on a folder made by this call; one that already exists keeps its
    // own.
    if (!QFileInfo::exists(dir) && QDir().mkpath(dir)) QFile::setPermissions(dir, kPrivateDir);
}

QString PreferenceStore::userKey(const QString& key, const QString& userId)
{
    // The required ending keeps the setting's name and the user id apart: "chat_pinned_ids:" and
    // "42" give "chat_pinned_ids:42".
    if (!key.endsWith(u':') && !key.endsWith(u'_'))
        throw std::invalid_argument("per-user preference key must end in ':' or '_': " + key.toStdString());
    return key + userId;
}

std::unique_ptr<QSettings> PreferenceStore::openSettings() const
{
    return std::make_unique<QSettings>(filePath_, QSettings::IniFormat);
}

std::optional<Json> PreferenceStore::readValue(const QString& key) const
{
    if (key.isEmpty()) return std::nullopt;
    auto s = openSettings();
    // Only an access error ends the read. After a format error the entries that could still be
    // parsed are looked up as usual.
    if (s->status() == QSettings::AccessError) return std::nullopt;
    return decodeValue(*s, encodeKey(key));
}

std::optional<QString> PreferenceStore::getString(const QString& key) const
{
    auto v = typed(readValue(key), key, "text", [](const Json& j) { return j.is_string(); });
    if (!v) return std::nullopt;
    return json::toQString(v->get<std::string>());
}

std::optional<Json> PreferenceStore::getJsonText(const QString& key) const
{
    std::optional<QString> text;
    try {
        text = getString(key);
    } catch (const PreferenceTypeError&) {
        return std::nullopt;
    }
    if (!text || text->isEmpty()) return std::nullopt;
    Json parsed = Json::parse(text->toStdString(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::optional<int64_t> PreferenceStore::getInt(const QString& key) const
{
    // No conversion between number kinds: a stored 3.0 throws here, just as a stored 3 does in
    // getDouble().
    auto v = typed(readValue(key), key, "integer", isInt64);
    if (!v) return std::nullopt;
    return v->get<int64_t>();
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const
{
    auto v = typed(readValue(key), key, "boolean", [](const Json& j) { return j.is_boolean(); });
    if (!v) return std::nullopt;
    return v->get<bool>();
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const
{
    auto v = typed(readValue(key), key, "double", [](const Json& j) { return j.is_number_float(); });
    if (!v) return std::nullopt;
    return v->get<double>();
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const
{
    auto v = typed(readValue(key), key, "text list", isStringList);
    if (!v) return std::nullopt;
    QStringList out;
    out.reserve(static_cast<qsizetype>(v->size()));
    for (const Json& e : *v) out.append(json::toQString(e.get<std::string>()));
    return out;
}

bool PreferenceStore::containsKey(const QString& key) const
{
    return readValue(key).has_value();
}

QStringList PreferenceStore::keys() const
{
    auto s = openSettings();
    QStringList out;
    if (s->status() == QSettings::AccessError) return out;
    // Entries that do not decode are left out, so the list agrees with containsKey().
    for (const QString& stored : s->allKeys())
        if (decodeValue(*s, stored)) out.append(decodeKey(stored));
    return out;
}

void PreferenceStore::setString(const QString& key, const QString& value)
{
    write(key, encodeValue(Json(json::toStd(value))));
}

void PreferenceStore::setInt(const QString& key, int64_t value)
{
    write(key, encodeValue(Json(value)));
}

void PreferenceStore::setBool(const QString& key, bool value)
{
    write(key, encodeValue(Json(value)));
}

void PreferenceStore::setDouble(const QString& key, double value)
{
    // JSON has no notation for infinity or NaN; they would be written as null, which reads back as
    // absent.
    if (!std::isfinite(value))
        throw PreferenceStoreError("preference \"" + key.toStdString() + "\": only finite numbers can be stored");
    write(key, encodeValue(Json(value)));
}

void PreferenceStore::setStringList(const QString& key, const QStringList& value)
{
    Json list = Json::array();
    for (const QString& e : value) list.push_back(json::toStd(e));
    write(key, encodeValue(list));
}

void PreferenceStore::remove(const QString& key)
{
    // Returns quietly, whereas write() would throw on an empty key.
    if (key.isEmpty()) return;
    write(key, std::nullopt);
}

void PreferenceStore::write(const QString& key, const std::optional<QString>& encoded)
{
    if (key.isEmpty()) throw std::invalid_argument("preference key must not be empty");
    auto s = openSettings();
    const QString storedKey = encodeKey(key);
    // Remembered for the rollback below: QSettings objects on one file share their in-memory
    // content, so a value that failed to reach the disk would otherwise show up in later reads.
    const std::optional<QVariant> previous = s->contains(storedKey) ? std::optional(s->value(storedKey)) : std::nullopt;
    if (encoded) s->setValue(storedKey, *encoded);
    else s->remove(storedKey);
    // Must precede sync(), which takes the lock file and could wait on one left by a dead process.
    removeStaleSettingsLock(filePath_);
    s->sync();
    if (s->status() != QSettings::NoError) {
        // Keep the in-memory view equal to what is on disk.
        if (previous) s->setValue(storedKey, *previous);
        else s->remove(storedKey);
        throw PreferenceStoreError("preference store: cannot write " + filePath_.toStdString());
    }
    // A file newly created by sync() gets its mode from the process umask, for instance 0644, and
    // is narrowed to 0600 here. The mode is changed only if a group or other bit is set.
    constexpr auto kShared = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                             QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (QFile::permissions(filePath_) & kShared) QFile::setPermissions(filePath_, kPrivateFile);
}
