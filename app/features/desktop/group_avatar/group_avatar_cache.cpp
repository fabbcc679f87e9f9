/*
 * Produces, stores and recalls group avatar PNGs in two styles that share one folder and one
 * in-memory map of entries. Callers who know the members go through a fingerprint of their input
 * to ensureEntry, which answers from the map or starts a detached generation; that reuses or
 * writes the file, settles the entry and then completes the waiters. Callers who do not know the
 * members yet can adopt a file left on disk, which also enters the map with the fingerprint read
 * from its name. A later request with members compares that number with its own and draws again
 * only when they differ.
 */
#include "app/features/desktop/group_avatar/group_avatar_cache.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/models/user_profile.h"
#include "app/core/network/env.h"
#include "app/core/network/path_segment.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/theme/avatar_colors.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/state/ports.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <limits>
#include <stdexcept>
#include <vector>

namespace {

// The colours that do not depend on a member. In the full style the cell fill and glyph colour
// also serve the letter cells; in the minimal style members bring their own disc and ink, so there
// the two reach just the overflow and blank cells.
struct CompositePalette {
    QColor canvas;
    QColor cellFill;
    QColor glyph;
};

CompositePalette paletteOf(Brightness brightness)
{
    // Any brightness other than dark takes the light palette. The literals are 0xAARRGGBB with
    // alpha FF, so the canvas and fills are opaque.
    if (brightness == Brightness::dark)
        return {QColor::fromRgba(0xFF28251F), QColor::fromRgba(0xFF2F2C25), QColor::fromRgba(0xFFB3ADA2)};
    return {QColor::fromRgba(0xFFFFFFFF), QColor::fromRgba(0xFFF5F3EE), QColor::fromRgba(0xFF5A5A55)};
}

// Writes through QSaveFile, which fills a temporary file and renames it onto the path in commit. A
// short write or failed commit throws and leaves no partial PNG under the final name. The
// generators depend on this, because they take the mere existence of a file as proof that it is
// complete.
void writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

QString initialOf(const QString& name)
{
    const QString first = firstGrapheme(name);
    return first.isEmpty() ? QStringLiteral("?") : first;
}

// Must be called from inside a catch block: the text comes from std::current_exception(), which is
// null when no exception is being handled.
void logFailure(const QString& what)
{
    debugPrint(what + QString::fromStdString(errorText(std::current_exception())));
}

} // namespace

// The one state that has a completer. Copies of the entry share it through the shared_ptr, so
// every request that finds this entry waits for the same result. Despite its name, toneFp holds
// the member fingerprint when the entry belongs to the full style.
GroupAvatarCache::Entry GroupAvatarCache::Entry::generating(std::optional<int32_t> toneFp)
{
    Entry e;
    e.status = Status::generating;
    e.pending = std::make_shared<Completer<std::optional<QString>>>();
    e.toneFp = toneFp;
    return e;
}

GroupAvatarCache::Entry GroupAvatarCache::Entry::ready(QString file, std::optional<int32_t> toneFp)
{
    Entry e;
    e.status = Status::ready;
    e.file = std::move(file);
    e.toneFp = toneFp;
    return e;
}

// Keeps the fingerprint of the failed attempt, so ensureEntry can answer null for the same input
// at once and still start anew for a different one.
GroupAvatarCache::Entry GroupAvatarCache::Entry::failed(std::optional<int32_t> toneFp)
{
    Entry e;
    e.status = Status::failed;
    e.toneFp = toneFp;
    return e;
}

GroupAvatarCache::GroupAvatarCache(std::shared_ptr<ApiClient> api, CacheDirFactory cacheDir, PictureFetcher fetchPicture,
                                   QString mediaOrigin)
    : api_(std::move(api)), cacheDir_(std::move(cacheDir)), fetchPicture_(std::move(fetchPicture)),
      mediaOrigin_(std::move(mediaOrigin))
{
}

QString GroupAvatarCache::fileNameId(const QString& groupId)
{
    // For example, "team_1" becomes "team%5F1" and "a/b" becomes "a%2Fb". Encoding also covers
    // "*", "?" and "[", so an id can neither leave the folder nor act as a wildcard when filesOf
    // uses the prefix as a name filter.
    return QString::fromLatin1(QUrl::toPercentEncoding(groupId, QByteArray(), "_"));
}

QString GroupAvatarCache::key(const QString& groupId, Brightness brightness)
{
    return groupId + u'|' + brightnessName(brightness);
}

QString GroupAvatarCache::minimalKey(const QString& groupId, Brightness brightness)
{
    // The suffix lets both styles of a group live in the same map without replacing each other's
    // entry.
    return key(groupId, brightness) + QStringLiteral("|minimal");
}

QString GroupAvatarCache::filePrefix(const QString& groupId, Brightness brightness)
{
    return fileNameId(groupId) + u'_' + brightnessName(brightness) + QStringLiteral("_f");
}

QString GroupAvatarCache::fileName(const QString& groupId, Brightness brightness, int32_t memberFp)
{
    return filePrefix(groupId, brightness) + QString::number(memberFp) + QStringLiteral(".png");
}

QString GroupAvatarCache::minimalFilePrefix(const QString& groupId, Brightness brightness)
{
    // The "_m" here against "_f" in the full style keeps the styles apart on disk, so cleaning up
    // one style of a group leaves the other's files in place.
    return fileNameId(groupId) + u'_' + brightnessName(brightness) + QStringLiteral("_m");
}

QString GroupAvatarCache::minimalFileName(const QString& groupId, Brightness brightness, int32_t toneFp)
{
    return minimalFilePrefix(groupId, brightness) + QString::number(toneFp) + QStringLiteral(".png");
}

QString GroupAvatarCache::folderPath() const
{
    return QDir(cacheDir_()).filePath(QString::fromLatin1(kFolderName));
}

int32_t GroupAvatarCache::toneFingerprint(const QList<MinimalMember>& members, bool overflow)
{
    QStringList items;
    // Colours enter as decimal ARGB numbers. One member u1 with a black disc and white ink,
    // without overflow, gives "u1:4278190080:4294967295|false|g2". The order of members matters,
    // as it decides which cell each one gets.
    for (const MinimalMember& m : members)
        items << m.id + u':' + QString::number(m.disc.rgba()) + u':' + QString::number(m.ink.rgba());
    const QString text = items.join(u',') + u'|' + (overflow ? QStringLiteral("true") : QStringLiteral("false")) +
                         QStringLiteral("|g2");
    return MinimalAvatarColors::stableHash(text);
}

int32_t GroupAvatarCache::memberFingerprint(const QStringList& memberIds, bool overflow)
{
    // Members u1 and u2 without overflow give "u1,u2|false|f1"; swapping them gives another text.
    // Changing the format or the trailing tag changes the hashed text, so files already on disk
    // would no longer be matched by their number.
    const QString text = memberIds.join(u',') + u'|' + (overflow ? QStringLiteral("true") : QStringLiteral("false")) +
                         QStringLiteral("|f1");
    return MinimalAvatarColors::stableHash(text);
}

QList<std::pair<QString, int32_t>> GroupAvatarCache::filesOf(const QString& folder, const QString& prefix)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    QList<std::pair<QString, int32_t>> out;
    // Sorted by name, which is text order and not the numeric order of the fingerprints.
    for (const QString& name : QDir(folder).entryList({prefix + u'*'}, QDir::Files, QDir::Name)) {
        if (!name.endsWith(QStringLiteral(".png"))) continue;
        // The part between the prefix and the four characters of ".png". It is empty for a name
        // with no number, which the digit pattern then rejects.
        const QString middle = name.mid(prefix.size(), name.size() - prefix.size() - 4);
        bool ok = false;
        const qint64 value = middle.toLongLong(&ok);
        // The pattern refuses signs and spaces that toLongLong would accept. Ten digits can still
        // reach 9999999999, so the value is also checked against 2147483647 before it is narrowed
        // to int32_t.
        if (!digits.match(middle).hasMatch() || !ok || value > std::numeric_limits<int32_t>::max()) continue;
        out.push_back({name, static_cast<int32_t>(value)});
    }
    return out;
}

void GroupAvatarCache::removeOthers(const QString& folder, const QString& prefix, const QString& keep)
{
    const QDir dir(folder);
    for (const auto& [name, fp] : filesOf(folder, prefix)) {
        // A file that cannot be removed stays; the next generation tries again.
        if (name != keep) QFile::remove(dir.filePath(name));
    }
}

// Answers from memory alone and for the full style alone: it starts no work, does not look at the
// disk, and gives null while a composite is being made or after it failed.
std::optional<QString> GroupAvatarCache::readyFile(const QString& groupId, Brightness brightness) const
{
    const auto it = entries_.constFind(key(groupId, brightness));
    if (it == entries_.constEnd() || it->status != Status::ready) return std::nullopt;
    return it->file;
}

Task<std::optional<QString>> GroupAvatarCache::ensure(QString groupId, QStringList memberIds, Brightness brightness,
                                                      bool overflow)
{
    // Without members nothing is drawn and no entry is made, so a later call with members starts
    // from a clean state.
    if (memberIds.isEmpty()) co_return std::nullopt;
    const int32_t fp = memberFingerprint(memberIds, overflow);
    // The detached generation gets copies of its arguments and a shared_ptr to the cache, so it
    // can finish even if the caller and all other owners of the cache are gone by then.
    auto start = [self = shared_from_this(), groupId, memberIds, brightness, overflow, fp](Pending done) {
        fireAndForget("group_avatar.generate", generate(self, groupId, memberIds, brightness, overflow, fp, done));
    };
    Task<std::optional<QString>> settled = ensureEntry(key(groupId, brightness), fp, start);
    co_return co_await std::move(settled);
}

Task<std::optional<QString>> GroupAvatarCache::ensureEntry(QString entryKey, int32_t fp, std::function<void(Pending)> start)
{
    if (const auto it = entries_.constFind(entryKey); it != entries_.constEnd()) {
        // Copied rather than held by iterator, because the map may change while this coroutine is
        // suspended; the copy also keeps the completer alive.
        const Entry entry = *it;
        // A newer request waits for the composite already being made.
        if (entry.status == Status::generating) co_return co_await entry.pending->future();
        if (entry.toneFp == fp) {
            if (entry.status == Status::ready) co_return QString(entry.file);
            // What remains here is a failed entry for the same fingerprint, so the answer is null
            // without another attempt.
            co_return std::nullopt;
        }
    }
    // The entry is in place before the generation can suspend, so no key is made twice.
    const Entry entry = Entry::generating(fp);
    entries_.insert(entryKey, entry);
    start(entry.pending);
    co_return co_await entry.pending->future();
}

// Static with an owning self parameter, so the coroutine frame itself keeps the cache alive across
// suspensions. Whatever happens inside the try block, control reaches the last two lines, which
// settle the entry and wake the waiters.
Task<void> GroupAvatarCache::generate(std::shared_ptr<GroupAvatarCache> self, QString groupId, QStringList memberIds,
                                      Brightness brightness, bool overflow, int32_t memberFp,
                                      std::shared_ptr<Completer<std::optional<QString>>> done)
{
    std::optional<QString> result;
    try {
        const QDir folder(self->folderPath());
        if (!folder.mkpath(QStringLiteral("."))) throw std::runtime_error("cannot create " + folder.path().toStdString());
        const QString name = fileName(groupId, brightness, memberFp);
        const QString file = folder.filePath(name);
        // The name contains the fingerprint, so an existing file already shows these members.
        // After a restart this path needs no request and no painting.
        if (!QFileInfo::exists(file)) {
            const QByteArray png = co_await self->composeProduction(std::move(memberIds), brightness, overflow);
            writeWhole(file, png);
        }
        // Composites of earlier members would otherwise be adopted again by a later run.
        removeOthers(folder.path(), filePrefix(groupId, brightness), name);
        // Also drops a file named with just the id and brightness. It has no "_f" and number, so
        // removeOthers does not find it.
        QFile::remove(folder.filePath(fileNameId(groupId) + u'_' + brightnessName(brightness) + QStringLiteral(".png")));
        result = file;
    } catch (...) {
        logFailure(QStringLiteral("GroupAvatarCache.ensure(") + groupId + QStringLiteral(") failed: "));
    }
    // The entry is replaced before the completer fires, so a waiter that resumes and asks again
    // finds the settled state and not the generating one. Both success and failure must complete
    // it, or the waiters would stay suspended.
    self->entries_.insert(key(groupId, brightness), result ? Entry::ready(*result, memberFp) : Entry::failed(memberFp));
    done->complete(result);
}

Task<QByteArray> GroupAvatarCache::composeProduction(QStringList memberIds, Brightness brightness, bool overflow)
{
    const CompositePalette palette = paletteOf(brightness);
    // Started together: the tasks run eagerly up to their first request.
    std::vector<Task<MemberCellSource>> pending;
    for (const QString& id : memberIds) pending.push_back(memberCell(id, palette.cellFill, palette.glyph));
    QList<MemberCellSource> cells;
    // Awaited in list order, so cells follow memberIds no matter which request ends first.
    // memberCell turns a failed fetch into a "?" cell, so one unreachable member does not fail the
    // whole composite.
    for (Task<MemberCellSource>& t : pending) {
        MemberCellSource cell = co_await t;
        cells << std::move(cell);
    }
    pending.clear();
    // Three members always end up with four cells: the fourth is the overflow mark when there are
    // more people, otherwise a plain filled one. Other counts without overflow get no extra cell.
    if (overflow) cells << MemberCellSource::overflow(palette.cellFill, palette.glyph);
    else if (memberIds.size() == 3) cells << MemberCellSource::blank(palette.cellFill);
    // The cells move into the composer, so the decoded pictures go with its frame either way.
    QByteArray png = co_await composeGroupAvatarPng(palette.canvas, std::move(cells));
    co_return png;
}

Task<QString> GroupAvatarCache::memberDisplayName(QString userId)
{
    const Json envelope = co_await api_->get(QStringLiteral("/users/") + encodePathSegment(userId));
    const auto data = envelope.find("data");
    if (data == envelope.end() || !data->is_object()) throw std::runtime_error("profile without data");
    co_return profileDisplayName(*data);
}

// Tries the picture first and falls back in two steps: a profile without an avatar URL gives the
// initial of the name, while a failed request, a missing data object or an undecodable picture
// gives "?". It reads the profile itself because it needs both the name and the URL from one
// response.
Task<MemberCellSource> GroupAvatarCache::memberCell(QString userId, QColor fill, QColor glyph)
{
    try {
        const Json envelope = co_await api_->get(QStringLiteral("/users/") + encodePathSegment(userId));
        const auto data = envelope.find("data");
        if (data == envelope.end() || !data->is_object()) throw std::runtime_error("profile without data");
        const QString avatarUrl = json::read<QString>(*data, "avatar_url", QString());
        const QString name = profileDisplayName(*data);
        if (avatarUrl.isEmpty()) co_return MemberCellSource::letter(initialOf(name), fill, glyph);
        // An origin given to the constructor wins; the one from the environment is used when that
        // is empty.
        const QString origin = mediaOrigin_.isEmpty() ? Env::mediaOrigin() : mediaOrigin_;
        QImage picture = co_await fetchPicture_(Env::resolveFileUrlFor(origin, avatarUrl));
        if (picture.isNull()) throw std::runtime_error("the picture could not be fetched or decoded");
        co_return MemberCellSource::image(std::move(picture));
    } catch (...) {
        logFailure(QStringLiteral("GroupAvatarCache: member ") + userId + QStringLiteral(" avatar fetch failed: "));
    }
    co_return MemberCellSource::letter(QStringLiteral("?"), fill, glyph);
}

// The minimal style needs just the name, so no picture is requested. A failure becomes "?" for
// this member and the composite goes on.
Task<QString> GroupAvatarCache::memberInitial(QString userId)
{
    try {
        const QString name = co_await memberDisplayName(userId);
        co_return minimalMonogramGlyph(name);
    } catch (...) {
        logFailure(QStringLiteral("GroupAvatarCache: member ") + userId + QStringLiteral(" name fetch failed: "));
    }
    co_return QStringLiteral("?");
}

Task<std::optional<QString>> GroupAvatarCache::ensureMinimal(QString groupId, QList<MinimalMember> members,
                                                             Brightness brightness, bool overflow)
{
    if (members.isEmpty()) co_return std::nullopt;
    // The fingerprint includes the colours, so a new tone for one member leads to a new file even
    // when the membership is unchanged.
    const int32_t fp = toneFingerprint(members, overflow);
    auto start = [self = shared_from_this(), groupId, members, brightness, overflow, fp](Pending done) {
        fireAndForget("group_avatar.generate_minimal", generateMinimal(self, groupId, members, brightness, overflow, fp, done));
    };
    Task<std::optional<QString>> settled = ensureEntry(minimalKey(groupId, brightness), fp, start);
    co_return co_await std::move(settled);
}

Task<void> GroupAvatarCache::generateMinimal(std::shared_ptr<GroupAvatarCache> self, QString groupId,
                                             QList<MinimalMember> members, Brightness brightness, bool overflow,
                                             int32_t toneFp, std::shared_ptr<Completer<std::optional<QString>>> done)
{
    std::optional<QString> result;
    try {
        const QDir folder(self->folderPath());
        if (!folder.mkpath(QStringLiteral("."))) throw std::runtime_error("cannot create " + folder.path().toStdString());
        const QString name = minimalFileName(groupId, brightness, toneFp);
        const QString file = folder.filePath(name);
        if (!QFileInfo::exists(file)) {
            std::vector<Task<QString>> pending;
            // All name requests start before the first is awaited. The index then pairs each
            // answer with the colours of the same member, which is why members must stay intact
            // until the loop ends.
            for (const MinimalMember& m : members) pending.push_back(self->memberInitial(m.id));
            const CompositePalette palette = paletteOf(brightness);
            QList<MemberCellSource> cells;
            for (qsizetype i = 0; i < members.size(); ++i) {
                QString glyph = co_await pending[i];
                cells << MemberCellSource::letter(std::move(glyph), members[i].disc, members[i].ink);
            }
            if (overflow) cells << MemberCellSource::overflow(palette.cellFill, palette.glyph);
            else if (members.size() == 3) cells << MemberCellSource::blank(palette.cellFill);
            const QByteArray png = co_await composeGroupAvatarPng(palette.canvas, std::move(cells));
            writeWhole(file, png);
            // Runs after the new file is committed, so a failed generation leaves the earlier
            // composite on disk for existingMinimalFile.
            removeOthers(folder.path(), minimalFilePrefix(groupId, brightness), name);
        }
        result = file;
    } catch (...) {
        logFailure(QStringLiteral("GroupAvatarCache.ensureMinimal(") + groupId + QStringLiteral(") failed: "));
    }
    self->entries_.insert(minimalKey(groupId, brightness), result ? Entry::ready(*result, toneFp) : Entry::failed(toneFp));
    done->complete(result);
}

// Gives a starting image when the members are not known yet. It has no co_await, so nothing on
// this thread can change the map between the check of the entry and its replacement.
Task<std::optional<QString>> GroupAvatarCache::existingFile(QString groupId, Brightness brightness)
{
    try {
        const QDir folder(folderPath());
        if (!folder.exists()) co_return std::nullopt;
        // The newest composite of the group, until `ensure` with the members decides; the
        // older ones showed earlier members.
        std::optional<std::pair<QString, int32_t>> newest;
        QDateTime newestAt;
        for (const auto& found : filesOf(folder.path(), filePrefix(groupId, brightness))) {
            const QDateTime at = QFileInfo(folder.filePath(found.first)).lastModified();
            // The strict comparison keeps the first name in text order when two files have the
            // same modification time.
            if (!newest || at > newestAt) {
                newest = found;
                newestAt = at;
            }
        }
        if (!newest) co_return std::nullopt;
        // Only the chosen file is kept, so a later lookup cannot return to one that was already
        // older.
        removeOthers(folder.path(), filePrefix(groupId, brightness), newest->first);
        const QString file = folder.filePath(newest->first);
        const QString k = key(groupId, brightness);
        // A running generation keeps its entry.
        if (!entries_.contains(k) || entries_.value(k).status != Status::generating)
            entries_.insert(k, Entry::ready(file, newest->second));
        co_return QString(file);
    } catch (...) {
        logFailure(QStringLiteral("GroupAvatarCache.existingFile(") + groupId + QStringLiteral(") failed: "));
    }
    co_return std::nullopt;
}

Task<std::optional<QString>> GroupAvatarCache::existingMinimalFile(QString groupId, Brightness brightness)
{
    try {
        const QDir folder(folderPath());
        if (!folder.exists()) co_return std::nullopt;
        const QList<std::pair<QString, int32_t>> files = filesOf(folder.path(), minimalFilePrefix(groupId, brightness));
        if (files.isEmpty()) co_return std::nullopt;
        // Writing a new minimal composite removes its siblings, so there is normally one file. If
        // several remain, the first by name is taken, without comparing their times.
        const QString file = folder.filePath(files.first().first);
        const QString k = minimalKey(groupId, brightness);
        if (!entries_.contains(k) || entries_.value(k).status != Status::generating)
            entries_.insert(k, Entry::ready(file, files.first().second));
        co_return QString(file);
    } catch (...) {
        logFailure(QStringLiteral("GroupAvatarCache.existingMinimalFile(") + groupId + QStringLiteral(") failed: "));
    }
    co_return std::nullopt;
}

const Provider<QString> groupAvatarCacheDirProvider{
    "groupAvatarCacheDir", [](Ref&) { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }};

// The returned function owns a reference to the image cache, so it stays usable for as long as a
// GroupAvatarCache holds it.
const Provider<GroupAvatarCache::PictureFetcher> groupAvatarPictureFetcherProvider{
    "groupAvatarPictureFetcher", [](Ref& ref) -> GroupAvatarCache::PictureFetcher {
        std::shared_ptr<NetworkImageCache> images = ref.read(networkImageCacheProvider);
        // Covering the whole composite, so any cell it is cut to stays sharp.
        return [images](QString url) { return images->load({.url = std::move(url), .decodePx = kGroupAvatarCanvasPx}); };
    }};
// Its declared value is the real behaviour; tests replace it.
const PortDeclaration groupAvatarPictureFetcherWorks = portWorksUnbound(groupAvatarPictureFetcherProvider);

const Provider<std::shared_ptr<GroupAvatarCache>> groupAvatarCacheProvider{
    "groupAvatarCache", [](Ref& ref) {
        // Only the client is watched. The directory, the fetcher and the media origin are read
        // once, when the cache is built.
        std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
        const QString dir = ref.read(groupAvatarCacheDirProvider);
        return std::make_shared<GroupAvatarCache>(std::move(api), [dir] { return dir; },
                                                  ref.read(groupAvatarPictureFetcherProvider),
                                                  ref.read(apiClientConfigProvider).mediaOrigin);
    }};
