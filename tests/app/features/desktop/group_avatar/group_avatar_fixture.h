#pragma once
// The group avatar cache in a provider scope over the fake service (profiles under "/v1/users",
// pictures at the origin), a temporary cache folder, virtual time and the log captured.

#include "app/features/desktop/group_avatar/group_avatar_cache.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/temp_dir.h"

#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace groupavatartest {

// A solid PNG picture.
QByteArray pngOf(QColor color, int size = 40);
// Pixels of the region that differ from `color`.
int pixelsOtherThan(const QImage& image, const QRect& region, QColor color);
QImage loadPng(const std::optional<QString>& file);

class GroupAvatarFixture : public ::testing::Test {
protected:
    GroupAvatarFixture();
    ~GroupAvatarFixture() override;

    // Builds the scope on first use; tests may add overrides before.
    ProviderContainer& scope();
    std::shared_ptr<GroupAvatarCache> cache() { return scope().read(groupAvatarCacheProvider); }
    std::vector<ProviderOverride> extraOverrides;

    // A profile; with a colour, its picture is served at "/media/<id>.png".
    void member(const std::string& id, const std::string& nickname, std::optional<QColor> picture = std::nullopt);
    std::vector<QString> requestedUsers() const;
    QString folder() const { return cacheRoot + QStringLiteral("/group_avatars_v14"); }
    QStringList filesInFolder() const;
    bool logged(const std::string& part) const;

    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    QString cacheRoot;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::vector<std::string> lines;

private:
    PrintHook previousHook_;
    std::unique_ptr<ProviderContainer> scope_;
};

inline const QColor kLightFill = QColor::fromRgba(0xFFF5F3EE);
inline const QColor kLightCanvas = QColor::fromRgba(0xFFFFFFFF);
inline const QColor kDarkFill = QColor::fromRgba(0xFF2F2C25);

} // namespace groupavatartest
