#pragma once
// Composite avatars of groups, made once per group and brightness and kept as PNG files in
// the cache folder: the full style from the members' pictures, the minimal style from
// monograms in colours the caller picks. Both file names carry a fingerprint of what was drawn,
// so a composite is made again when its members (or, minimal, their colours) change; a failed
// composite of the same members is not tried again while the cache lives.
//
//   std::optional<QString> file = co_await cache->ensure(groupId, {"u1", "u2"}, Brightness::light, false);

#include "app/core/network/api_client.h"
#include "app/core/theme/brightness.h"
#include "app/features/desktop/group_avatar/group_avatar_composer.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// One member of a minimal composite: user id, cell fill and glyph colour.
struct MinimalMember {
    QString id;
    QColor disc;
    QColor ink;
    bool operator==(const MinimalMember&) const = default;
};

class GroupAvatarCache : public std::enable_shared_from_this<GroupAvatarCache> {
public:
    // The application's cache directory; the composites live in a folder inside it.
    using CacheDirFactory = std::function<QString()>;
    // A remote picture at an absolute URL, decoded; null when it cannot be had.
    using PictureFetcher = std::function<Task<QImage>(QString url)>;

    static constexpr const char* kFolderName = "group_avatars_v14";

    GroupAvatarCache(std::shared_ptr<ApiClient> api, CacheDirFactory cacheDir, PictureFetcher fetchPicture,
                     QString mediaOrigin = QString());

    Task<std::optional<QString>> ensure(QString groupId, QStringList memberIds, Brightness brightness, bool overflow);
    Task<std::optional<QString>> ensureMinimal(QString groupId, QList<MinimalMember> members, Brightness brightness,
                                               bool overflow);
    std::optional<QString> readyFile(const QString& groupId, Brightness brightness) const;
    Task<std::optional<QString>> existingFile(QString groupId, Brightness brightness);
    Task<std::optional<QString>> existingMinimalFile(QString groupId, Brightness brightness);

    // The stable hash of the members' ids and colours and the overflow flag.
    static int32_t toneFingerprint(const QList<MinimalMember>& members, bool overflow);
    // The stable hash of the member ids and the overflow flag.
    static int32_t memberFingerprint(const QStringList& memberIds, bool overflow);
    // The file name of a full-style composite: id, "_", brightness, "_f", fingerprint, ".png".
    static QString fileName(const QString& groupId, Brightness brightness, int32_t memberFp);
    // The file-name form of a group id: percent-encoded, "_" included, so the first "_" of a
    // file name always ends the id.
    static QString fileNameId(const QString& groupId);

private:
    enum class Status { generating, ready, failed };
    struct Entry {
        Status status = Status::generating;
        QString file;
        std::shared_ptr<Completer<std::optional<QString>>> pending;
        std::optional<int32_t> toneFp;

        static Entry generating(std::optional<int32_t> toneFp = std::nullopt);
        static Entry ready(QString file, std::optional<int32_t> toneFp = std::nullopt);
        static Entry failed(std::optional<int32_t> toneFp = std::nullopt);
    };

    static QString key(const QString& groupId, Brightness brightness);
    static QString minimalKey(const QString& groupId, Brightness brightness);
    static QString filePrefix(const QString& groupId, Brightness brightness);
    static QString minimalFilePrefix(const QString& groupId, Brightness brightness);
    static QString minimalFileName(const QString& groupId, Brightness brightness, int32_t toneFp);
    QString folderPath() const;
    using Pending = std::shared_ptr<Completer<std::optional<QString>>>;
    // The entry's answer when it was made for `fp` or is still being made; else a new entry and
    // `start` of its generation.
    Task<std::optional<QString>> ensureEntry(QString entryKey, int32_t fp, std::function<void(Pending)> start);
    // The files of `folder` named exactly prefix, decimal digits, ".png", with those digits.
    static QList<std::pair<QString, int32_t>> filesOf(const QString& folder, const QString& prefix);
    // Removes the files of `prefix` other than `keep`; a file that cannot be removed stays.
    static void removeOthers(const QString& folder, const QString& prefix, const QString& keep);

    static Task<void> generate(std::shared_ptr<GroupAvatarCache> self, QString groupId, QStringList memberIds,
                               Brightness brightness, bool overflow, int32_t memberFp,
                               std::shared_ptr<Completer<std::optional<QString>>> done);
    static Task<void> generateMinimal(std::shared_ptr<GroupAvatarCache> self, QString groupId,
                                      QList<MinimalMember> members, Brightness brightness, bool overflow, int32_t toneFp,
                                      std::shared_ptr<Completer<std::optional<QString>>> done);
    Task<QByteArray> composeProduction(QStringList memberIds, Brightness brightness, bool overflow);
    Task<MemberCellSource> memberCell(QString userId, QColor fill, QColor glyph);
    Task<QString> memberInitial(QString userId);
    Task<QString> memberDisplayName(QString userId);

    std::shared_ptr<ApiClient> api_;
    CacheDirFactory cacheDir_;
    PictureFetcher fetchPicture_;
    QString mediaOrigin_;
    QHash<QString, Entry> entries_;
};

// The application cache directory (XDG_CACHE_HOME on Linux); tests point it elsewhere.
extern const Provider<QString> groupAvatarCacheDirProvider;
// Remote pictures through the application's one image cache, so a picture shown elsewhere is
// not fetched again.
extern const Provider<GroupAvatarCache::PictureFetcher> groupAvatarPictureFetcherProvider;
// A new cache, with no entries, whenever the REST client is replaced.
extern const Provider<std::shared_ptr<GroupAvatarCache>> groupAvatarCacheProvider;
