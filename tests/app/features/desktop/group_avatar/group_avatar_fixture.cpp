/*
 * Sets up a group avatar cache over a fake service and a temporary folder, and offers helpers to
 * register profiles, inspect images and read back requests, files and log lines. The constructor
 * starts capturing the log and prepares preferences and token; scope() builds the container later,
 * on first use. The destructor undoes this in reverse, with the log hook last.
 */
#include "tests/app/features/desktop/group_avatar/group_avatar_fixture.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"

#include <QDir>

namespace groupavatartest {

QByteArray pngOf(QColor color, int size)
{
    return testsupport::solidPng(size, size, color);
}

int pixelsOtherThan(const QImage& image, const QRect& region, QColor color)
{
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence the
    // inclusive loops: a height of 70 from y = 40 ends at 109. The comparison includes alpha, so a
    // transparent pixel of the same colour counts as different.
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (image.pixelColor(x, y).rgba() != color.rgba()) ++count;
    return count;
}

QImage loadPng(const std::optional<QString>& file)
{
    EXPECT_TRUE(file.has_value());
    // EXPECT_TRUE does not stop the function, so the empty optional must be caught before it is
    // dereferenced.
    if (!file) return QImage();
    QImage image(*file, "PNG");
    EXPECT_FALSE(image.isNull()) << file->toStdString();
    return image.convertToFormat(QImage::Format_ARGB32);
}

GroupAvatarFixture::GroupAvatarFixture() : cacheRoot(dir.file("cache"))
{
    // The hook captures this and appends to lines, so it must not outlive the fixture; the
    // previous hook is kept to be put back.
    previousHook_ = setPrintHook([this](const std::string& line) { lines.push_back(line); });
    prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    testsupport::runTask(secure->write("access_token", "tok"));
}

GroupAvatarFixture::~GroupAvatarFixture()
{
    // The container goes first and pending events run next, so lines logged during teardown still
    // reach a living fixture before the hook is swapped back.
    scope_.reset();
    testsupport::processEvents();
    setPrintHook(previousHook_);
}

ProviderContainer& GroupAvatarFixture::scope()
{
    if (!scope_) {
        std::vector<ProviderOverride> overrides{
            secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(secure)),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
            groupAvatarCacheDirProvider.overrideWithValue(cacheRoot),
            networkImageCacheProvider.overrideWithValue(std::make_shared<NetworkImageCache>(dir.file("images"))),
        };
        // Runs once, on the first call; overrides added later are not picked up.
        for (auto& o : extraOverrides) overrides.push_back(std::move(o));
        scope_ = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    return *scope_;
}

void GroupAvatarFixture::member(const std::string& id, const std::string& nickname, std::optional<QColor> picture)
{
    Json profile{{"id", id}, {"nickname", nickname}};
    if (picture) {
        const QString path = QStringLiteral("/media/%1.png").arg(QString::fromStdString(id));
        profile["avatar_url"] = path.toStdString();
        fake.route("GET", path).reply(testsupport::FakeResponse::status(200, pngOf(*picture), "image/png"));
    }
    fake.rest("GET", QStringLiteral("/users/") + QString::fromStdString(id)).reply(testsupport::FakeResponse::ok(profile));
}

std::vector<QString> GroupAvatarFixture::requestedUsers() const
{
    // Keeps repeats in the order fake.requests() returns them, so a profile asked for twice shows
    // up twice.
    std::vector<QString> ids;
    for (const auto& r : fake.requests("GET", "/v1/users/*")) ids.push_back(r.decodedPath().section(u'/', -1));
    return ids;
}

QStringList GroupAvatarFixture::filesInFolder() const
{
    // Sorted by name, so tests can compare the list directly.
    return QDir(folder()).entryList(QDir::Files, QDir::Name);
}

bool GroupAvatarFixture::logged(const std::string& part) const
{
    // Matches part of a line, so callers need not know the whole log text.
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

} // namespace groupavatartest
