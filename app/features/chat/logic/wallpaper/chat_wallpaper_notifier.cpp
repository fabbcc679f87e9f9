/*
 * Keeps the map from conversation to wallpaper entry as observable state, mirrors it into one JSON
 * preference and stores the pictures as files named by content. Each change copies the map, edits
 * the copy, sets it as the state and only then calls persist, which serialises the current state.
 * setWallpaper and gcOrphanFiles touch files, so they queue on one serial chain; setFollow and
 * remove change only the map and run at once. Reading back is strict per entry but forgiving for
 * the whole map.
 */
#include "app/features/chat/logic/wallpaper/chat_wallpaper_notifier.h"

#include "platform/async/worker.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace {

// Colours are written as unsigned values in a 64-bit integer, so 0xFF4285F4 becomes 4282549748.
// The two theme images and the blur flag have fixed values and are not read back by
// wallpaperEntryOf.
Json wallpaperEntryJson(const WallpaperEntry& e)
{
    auto roles = [](const WallpaperRoles& r) {
        Json a = Json::array();
        for (QRgb c : r) a.push_back(static_cast<int64_t>(c));
        return a;
    };
    Json derived = Json::object();
    derived["seed"] = static_cast<int64_t>(e.derived.seed);
    derived["neutral"] = e.derived.neutral;
    derived["scrim"] = e.derived.scrim;
    derived["light"] = roles(e.derived.light);
    derived["dark"] = roles(e.derived.dark);
    Json j = Json::object();
    j["image"] = e.image.toStdString();
    j["sourceName"] = e.sourceName.toStdString();
    j["lightImage"] = nullptr;
    j["darkImage"] = nullptr;
    j["follow"] = e.follow;
    j["variant"] = e.variant.toStdString();
    j["blur"] = false;
    j["derived"] = derived;
    return j;
}

// A colour stored as an int (ARGB, read also when written as a signed 32-bit value).
QRgb wallpaperColorOf(const Json& v)
{
    // Narrowing through 64 bits to 32 makes both spellings meet: 4282549748 and -12417548 each
    // give 0xFF4285F4. A double holds every 32-bit value exactly.
    if (!v.is_number()) throw std::runtime_error("a colour is not a number");
    return static_cast<QRgb>(static_cast<uint32_t>(static_cast<int64_t>(v.get<double>())));
}

WallpaperRoles wallpaperRolesOf(const Json& v)
{
    if (!v.is_array()) throw std::runtime_error("roles are not a list");
    WallpaperRoles out{};
    int taken = 0;
    // Takes the first three numbers and passes over anything else: [1, null, 2, 3, 4] gives 1, 2,
    // 3.
    for (const Json& item : v) {
        if (taken == 3) break;
        if (!item.is_number()) continue;
        out[taken++] = wallpaperColorOf(item);
    }
    if (taken < 3) throw std::runtime_error("fewer than three roles");
    return out;
}

// The image name and all derived colours are required and throw when missing or of the wrong type.
// The source name, follow flag and variant are optional and keep the struct's defaults.
WallpaperEntry wallpaperEntryOf(const Json& j)
{
    if (!j.is_object()) throw std::runtime_error("an entry is not an object");
    WallpaperEntry e;
    if (!j.contains("image") || !j["image"].is_string()) throw std::runtime_error("no image name");
    e.image = QString::fromStdString(j["image"].get<std::string>());
    if (j.contains("sourceName") && j["sourceName"].is_string()) e.sourceName = QString::fromStdString(j["sourceName"].get<std::string>());
    if (j.contains("follow") && j["follow"].is_boolean()) e.follow = j["follow"].get<bool>();
    if (j.contains("variant") && j["variant"].is_string()) e.variant = QString::fromStdString(j["variant"].get<std::string>());
    if (!j.contains("derived") || !j["derived"].is_object()) throw std::runtime_error("no derived colours");
    const Json& d = j["derived"];
    // A missing key yields a null value, which wallpaperColorOf rejects, so absent and malformed
    // colours fail the same way; the role lists work alike.
    e.derived.seed = wallpaperColorOf(d.value("seed", Json()));
    if (!d.contains("neutral") || !d["neutral"].is_boolean()) throw std::runtime_error("no neutral flag");
    e.derived.neutral = d["neutral"].get<bool>();
    if (!d.contains("scrim") || !d["scrim"].is_number()) throw std::runtime_error("no scrim");
    e.derived.scrim = d["scrim"].get<double>();
    e.derived.light = wallpaperRolesOf(d.value("light", Json()));
    e.derived.dark = wallpaperRolesOf(d.value("dark", Json()));
    return e;
}

// A picture name may only name a file directly inside the folder.
bool wallpaperImageNameIsPlain(const QString& name)
{
    // imagePathOf joins this name to the folder path, where a separator or ".." would lead to a
    // file elsewhere.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\');
}

} // namespace

QString wallpaperFileExtension(const QString& sourceName)
{
    const qsizetype dot = sourceName.lastIndexOf('.');
    // The limit of 6 below counts the dot: "photo.JPEG" gives ".jpeg", while "a.backup" has a part
    // of 7 and gives ".img", as do ".bashrc" and "photo.".
    if (dot <= 0 || dot == sourceName.size() - 1) return QStringLiteral(".img");
    const QString part = sourceName.mid(dot);
    if (part.size() > 6) return QStringLiteral(".img");
    return part.toLower();
}

std::optional<QRgb> wallpaperOwnBubbleFill(const std::optional<WallpaperEntry>& entry, bool dark)
{
    if (!entry || !entry->follow || entry->derived.neutral) return std::nullopt;
    // The first role is the fill: as derived from pixels it has tone 90 in the light theme and
    // tone 30 in the dark one.
    return (dark ? entry->derived.dark : entry->derived.light)[0];
}

ChatWallpaperNotifier::ChatWallpaperNotifier(std::shared_ptr<PreferenceStore> store, QString dirPath, WallpaperMap initial)
    : StateNotifier(std::move(initial)), store_(std::move(store)), dirPath_(std::move(dirPath))
{
}

WallpaperMap ChatWallpaperNotifier::readInitial(const PreferenceStore& store)
{
    WallpaperMap out;
    std::optional<QString> raw;
    // A store that cannot be read or parsed is logged and treated as empty, so the caller always
    // gets a usable map.
    try {
        raw = store.getString(kPreferenceKey);
    } catch (const std::exception& e) {
        debugPrint(std::string("[chat_wallpaper] store unreadable: ") + e.what());
        return out;
    }
    if (!raw || raw->isEmpty()) return out;
    Json j;
    try {
        j = Json::parse(raw->toStdString());
    } catch (const std::exception& e) {
        debugPrint(std::string("[chat_wallpaper] store is not JSON: ") + e.what());
        return out;
    }
    if (!j.is_object() || !j.contains("byConversation") || !j["byConversation"].is_object()) return out;
    // One bad entry is skipped: reading it as "no wallpapers" would let the next change write
    // every other conversation's background away.
    for (const auto& [chatId, value] : j["byConversation"].items()) {
        try {
            WallpaperEntry e = wallpaperEntryOf(value);
            if (!wallpaperImageNameIsPlain(e.image)) throw std::runtime_error("the image name leaves the folder");
            out.insert(QString::fromStdString(chatId), std::move(e));
        } catch (const std::exception& e) {
            debugPrint("[chat_wallpaper] entry of " + chatId + " skipped: " + e.what());
        }
    }
    return out;
}

QString ChatWallpaperNotifier::resolveDirPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/wallpapers");
}

std::optional<WallpaperEntry> ChatWallpaperNotifier::entryOf(const QString& chatId) const
{
    auto it = state().constFind(chatId);
    if (it == state().cend()) return std::nullopt;
    // Returns a copy, which stays valid when a later setState replaces the map.
    return *it;
}

QString ChatWallpaperNotifier::imagePathOf(const WallpaperEntry& entry) const
{
    return QDir(dirPath_).filePath(entry.image);
}

Task<WallpaperEntry> ChatWallpaperNotifier::setWallpaper(QString chatId, QByteArray bytes, std::optional<QString> sourceName,
                                                         std::optional<WallpaperDerived> derived)
{
    // Holding the chain here keeps it alive until the queued step has finished.
    std::shared_ptr<SerialChain> chain = chain_;
    // One store step at a time: two conversations given the same picture share its file, and
    // the orphan collection never sees a written picture before its entry.
    auto storing = chain->run([this, chatId, bytes, sourceName, derived]() -> Task<WallpaperEntry> {
        // The worker gets copies of everything it needs and does not touch the notifier's members
        // or state.
        const QString dir = dirPath_;
        auto work = runOnWorker([dir, bytes, sourceName, derived] {
            // Deriving comes before any file work, so a picture that does not decode throws while
            // the folder is still untouched. Colours passed in skip the decoding altogether.
            const WallpaperDerived colours = derived ? *derived : deriveWallpaperFromImageBytes(bytes);
            // The same bytes with the same extension map to one file. The extension is part of the
            // name, so "a.jpg" and "a.jpeg" with equal content give two files.
            const QString name = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()) +
                                 wallpaperFileExtension(sourceName.value_or(QString()));
            if (dir.isEmpty()) throw std::runtime_error("no wallpaper folder");
            if (!QDir().mkpath(dir)) throw std::runtime_error("the wallpaper folder cannot be created");
            const QString target = QDir(dir).filePath(name);
            // The name is derived from the content, so an existing target already holds this
            // picture and the write is skipped.
            if (!QFileInfo::exists(target)) {
                // Writing beside the target and renaming afterwards means a half-written picture
                // never carries the final name. If the program stops in between, the ".tmp" file
                // stays until gcOrphanFiles deletes it.
                const QString temp = target + QStringLiteral(".tmp");
                QFile::remove(temp);
                QFile file(temp);
                if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("the picture file cannot be written");
                if (file.write(bytes) != bytes.size() || !file.flush()) {
                    file.close();
                    QFile::remove(temp);
                    throw std::runtime_error("the picture file cannot be written");
                }
                // The file is closed before the rename because Windows refuses to rename an open
                // file.
                file.close();
                if (!QFile::rename(temp, target)) {
                    QFile::remove(temp);
                    throw std::runtime_error("the picture file cannot be renamed");
                }
            }
            return std::make_pair(name, colours);
        });
        const std::pair<QString, WallpaperDerived> written = co_await std::move(work);
        WallpaperEntry entry;
        entry.image = written.first;
        entry.sourceName = sourceName.value_or(QString());
        // The old entry and the map are read after the wait, so a setFollow or remove made while
        // the worker ran is kept. Only the follow flag carries over; the variant returns to its
        // default.
        if (const auto old = entryOf(chatId)) entry.follow = old->follow;
        entry.derived = written.second;
        WallpaperMap next = state();
        next.insert(chatId, entry);
        setState(next);
        persist();
        co_return entry;
    });
    co_return co_await std::move(storing);
}

void ChatWallpaperNotifier::setFollow(const QString& chatId, bool follow)
{
    const auto old = entryOf(chatId);
    // An unknown conversation or an unchanged flag ends here, without a notification or a store
    // write.
    if (!old || old->follow == follow) return;
    WallpaperMap next = state();
    next.insert(chatId, old->copyWith(follow));
    setState(next);
    persist();
}

// Drops only the entry. The picture file stays, since another conversation may use it, until
// gcOrphanFiles finds it unused.
void ChatWallpaperNotifier::remove(const QString& chatId)
{
    if (!state().contains(chatId)) return;
    WallpaperMap next = state();
    next.remove(chatId);
    setState(next);
    persist();
}

Task<void> ChatWallpaperNotifier::gcOrphanFiles()
{
    std::shared_ptr<SerialChain> chain = chain_;
    auto collecting = chain->run([this]() -> Task<void> {
        const QString dir = dirPath_;
        // The test for an empty path matters because QDir reads one as the current directory,
        // whose files would then be deleted.
        if (dir.isEmpty() || !QFileInfo(dir).isDir()) co_return;
        QSet<QString> used;
        // The names are collected inside the chain step, so no setWallpaper can stand between its
        // file write and its entry. An entry removed during the sweep merely leaves its file for
        // the next one.
        for (const WallpaperEntry& e : state()) used.insert(e.image);
        auto work = runOnWorker([dir, used] {
            const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QFileInfo& f : files) {
                const QString name = f.fileName();
                // No picture is being written while this step holds the chain, so any ".tmp" file
                // is a leftover and goes even if an entry names it.
                if (!name.endsWith(QStringLiteral(".tmp")) && used.contains(name)) continue;
                if (!QFile::remove(f.filePath())) debugPrint("[chat_wallpaper] could not delete " + name.toStdString());
            }
        });
        co_await std::move(work);
    });
    co_await std::move(collecting);
}

// Writes the whole map each time, so an entry missing from the state also disappears from the
// store. Without a store the change lives only in memory.
void ChatWallpaperNotifier::persist()
{
    if (!store_) return;
    Json by = Json::object();
    for (auto it = state().cbegin(); it != state().cend(); ++it) by[it.key().toStdString()] = wallpaperEntryJson(it.value());
    Json j = Json::object();
    j["version"] = 1;
    j["global"] = nullptr;
    j["byConversation"] = by;
    store_->setString(kPreferenceKey, QString::fromStdString(j.dump()));
}

// With this default, changes are not saved, setWallpaper fails for lack of a folder and
// gcOrphanFiles returns at once.
const NotifierProvider<ChatWallpaperNotifier> chatWallpaperProvider{
    "chatWallpaper", [](Ref&) { return std::make_shared<ChatWallpaperNotifier>(nullptr, QString(), WallpaperMap()); }};
