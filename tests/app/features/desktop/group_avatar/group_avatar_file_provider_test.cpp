/*
 * Drives groupAvatarFileProvider from a group key (brightness, group id, minimal style or not) to
 * a PNG on disk, with a fake chat service answering the requests. A test first registers group and
 * member replies, then asks for a file through fileOf() or eventualFileOf(), which listen to the
 * provider and spin the event loop until it answers. The checks look at pixels of the file, at
 * which profiles were requested and at whether outdated files are gone. Replies, seeded files and
 * extra overrides have to be in place before the step that reads them, as the provider container
 * is built on first use.
 */
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/avatar_tone_notifier.h"
#include "app/core/theme/avatar_colors.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/desktop/group_avatar/group_avatar_cache.h"
#include "app/features/desktop/group_avatar/group_avatar_file_provider.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using testsupport::FakeResponse;

const QColor kRed(255, 0, 0);
// fromRgba keeps the alpha byte of the ARGB value, while the QColor constructor taking a QRgb
// ignores it.
const QColor kLightFill = QColor::fromRgba(0xFFF5F3EE);

QByteArray solidPng(QColor color, int size = 40)
{
    return testsupport::solidPng(size, size, color);
}

QImage readPng(const QString& file)
{
    return QImage(file, "PNG").convertToFormat(QImage::Format_ARGB32);
}

struct Participant {
    std::string id;
    std::string role;
};

// Holds one fake service, one temporary folder and one provider container per test. Members that
// the container's providers refer to, such as the fake and the folder, are declared before scope_,
// so they outlive it.
class GroupAvatarFileTest : public ::testing::Test {
protected:
    GroupAvatarFileTest()
    {
        prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
        // The token is stored before scope() can build the container, so it is there from the
        // first read of the secure store.
        testsupport::runTask(secure->write("access_token", "tok"));
    }
    ~GroupAvatarFileTest() override
    {
        // Members are destroyed in reverse order of declaration, which would take scope_ down
        // before the subscriptions. Clearing them here ends the listening while the container
        // still exists. The events are then processed while the fake service, the clock and the
        // folder are still alive.
        subscriptions.clear();
        scope_.reset();
        testsupport::processEvents();
    }

    ProviderContainer& scope()
    {
        if (!scope_) {
            std::vector<ProviderOverride> overrides{
                secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(secure)),
                preferenceStoreProvider.overrideWithValue(prefs),
                apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
                groupAvatarCacheDirProvider.overrideWithValue(dir.file("cache")),
            };
            // The extra overrides are moved out, and this happens once. An override added after
            // the first scope() call has no effect, so tests push theirs before asking for a file.
            for (auto& o : extraOverrides) overrides.push_back(std::move(o));
            scope_ = std::make_unique<ProviderContainer>(std::move(overrides));
        }
        return *scope_;
    }

    // Has to match the subfolder the cache uses under its directory, because tests place earlier
    // files here and compare full paths with it.
    QString folder() const { return dir.file("cache/group_avatars_v14"); }

    void group(const std::string& id, const std::vector<Participant>& participants)
    {
        // An explicit array keeps a group without participants as an empty list in the reply
        // instead of null.
        Json list = Json::array();
        for (const Participant& p : participants) list.push_back({{"user_id", p.id}, {"role", p.role}});
        fake.rest("GET", QStringLiteral("/conversations/") + QString::fromStdString(id))
            .reply(FakeResponse::ok({{"conversation", {{"id", id}, {"type", "group"}, {"participants", list}}}}));
    }

    // The nickname is the id itself. Without a colour the profile has no "avatar_url" key at all;
    // with one, the picture is served at the path named in the profile.
    void member(const std::string& id, std::optional<QColor> picture = std::nullopt)
    {
        Json profile{{"id", id}, {"nickname", id}};
        if (picture) {
            const QString path = QStringLiteral("/media/%1.png").arg(QString::fromStdString(id));
            profile["avatar_url"] = path.toStdString();
            fake.route("GET", path).reply(FakeResponse::status(200, solidPng(*picture), "image/png"));
        }
        fake.rest("GET", QStringLiteral("/users/") + QString::fromStdString(id)).reply(FakeResponse::ok(profile));
    }

    std::set<QString> requestedUsers() const
    {
        // A set drops repeats and order, so tests compare who was asked for, not how often or in
        // which sequence. The id is the last path segment: "/v1/users/m1" gives "m1".
        std::set<QString> ids;
        for (const auto& r : fake.requests("GET", "/v1/users/*")) ids.insert(r.decodedPath().section(u'/', -1));
        return ids;
    }

    // Listens to the file of a key and waits until it has settled.
    AsyncValue<std::optional<QString>> settled(const GroupAvatarFileKey& key)
    {
        const auto& provider = groupAvatarFileProvider(key);
        // The subscription is kept in the fixture so that the provider is still listened to after
        // this method returns. The callback is empty because the value is polled below.
        subscriptions.push_back(scope().listen(provider, [](const AsyncValue<std::optional<QString>>&) {}));
        // An error also ends the loading state, so callers have to look at hasError() themselves,
        // as fileOf() does.
        EXPECT_TRUE(testsupport::spinUntil([&] { return !scope().read(provider).isLoading(); }));
        return scope().read(provider);
    }
    // The minimal style first answers from earlier files until the details arrive.
    std::optional<QString> eventualFileOf(const GroupAvatarFileKey& key)
    {
        const auto& provider = groupAvatarFileProvider(key);
        subscriptions.push_back(scope().listen(provider, [](const AsyncValue<std::optional<QString>>&) {}));
        // There are two levels of "nothing": valueOrNull() is empty while there is no value yet,
        // and the value itself may be an empty optional when there is no file. The wait passes
        // over both, so unlike settled() it does not stop at a first answer without a file.
        EXPECT_TRUE(testsupport::spinUntil([&] {
            const auto v = scope().read(provider);
            return v.valueOrNull() && v.valueOrNull()->has_value();
        }));
        const auto v = scope().read(provider);
        return v.valueOrNull() ? *v.valueOrNull() : std::nullopt;
    }
    // An empty result here means the provider settled without a file; a provider error is reported
    // as a test failure.
    std::optional<QString> fileOf(const GroupAvatarFileKey& key)
    {
        const AsyncValue<std::optional<QString>> v = settled(key);
        EXPECT_FALSE(v.hasError());
        return v.valueOrNull() ? *v.valueOrNull() : std::nullopt;
    }

    VirtualClock clock;
    // Declared after clock because it is initialised with a reference to it.
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::vector<ProviderSubscription> subscriptions;
    std::vector<ProviderOverride> extraOverrides;

private:
    std::unique_ptr<ProviderContainer> scope_;
};

TEST(DrawnGroupMembers, OrdersByRoleAndCutsFiveToThreeWithOverflow)
{
    auto p = [](const char* id, const char* role) { return ConversationParticipant{id, role, {}}; };
    // The owner comes first, then the admins, then the plain members, and equal roles keep their
    // input order: o1, a1, a2, m1, m2. Five are too many for four cells, so the first three stay
    // and overflow is set. Four members, as in the second list, all fit.
    const DrawnGroupMembers five = drawnGroupMembers({p("m1", "member"), p("m2", "member"), p("a1", "admin"),
                                                      p("o1", "owner"), p("a2", "admin")});
    QStringList ids;
    for (const auto& m : five.members) ids << m.userId;
    EXPECT_EQ(ids, QStringList({"o1", "a1", "a2"}));
    EXPECT_TRUE(five.overflow);
    const DrawnGroupMembers four = drawnGroupMembers({p("m1", "member"), p("o1", "owner"), p("m2", "member"), p("m3", "member")});
    EXPECT_EQ(four.members.size(), 4);
    EXPECT_FALSE(four.overflow);
}

TEST_F(GroupAvatarFileTest, FullStyleDrawsTheRoleOrderedMembersOfTheGroup)
{
    // In "five" the role order is o1, a1, m1, m3, m2, so m3 and m2 fall out and their profiles
    // must not be requested. In "four" m3 comes last and its red picture lands in the bottom right
    // cell, which is the one sampled at (110, 110).
    struct Case {
        std::string group;
        std::vector<Participant> participants;
        std::set<QString> requested;
        bool fourthIsRedPicture;
    } cases[] = {
        // The fifth member (m3, a picture) is left out for the "…" cell.
        {"five", {{"m1", "member"}, {"m3", "member"}, {"a1", "admin"}, {"o1", "owner"}, {"m2", "member"}},
         {"o1", "a1", "m1"}, false},
        {"four", {{"m1", "member"}, {"m3", "member"}, {"a1", "admin"}, {"o1", "owner"}}, {"o1", "a1", "m1", "m3"}, true},
    };
    for (const char* id : {"m1", "m2", "a1", "o1"}) member(id);
    member("m3", kRed);
    for (const Case& c : cases) {
        group(c.group, c.participants);
        // Both groups share members and one container, so the log is emptied to count the second
        // group's requests alone. That case still expects o1, a1 and m1 to be asked for again.
        fake.clearRequests();
        const std::optional<QString> file = fileOf({Brightness::light, QString::fromStdString(c.group), false});
        ASSERT_TRUE(file) << c.group;
        EXPECT_EQ(requestedUsers(), c.requested) << c.group;
        const QImage image = readPng(*file);
        EXPECT_EQ(image.pixelColor(110, 110) == kRed, c.fourthIsRedPicture) << c.group;
        // The overflow cell shows "…" on the cell fill.
        if (!c.fourthIsRedPicture) {
            // This point lies near the top left of the fourth cell, away from the glyph in its
            // middle.
            EXPECT_EQ(image.pixelColor(85, 85).name(), kLightFill.name());
        }
    }
}

TEST_F(GroupAvatarFileTest, GroupWithoutMembersHasNoFile)
{
    group("g1", {});
    // fileOf() also checks for errors, so an empty group has to settle as a plain value without a
    // file, in both styles.
    EXPECT_EQ(fileOf({Brightness::light, "g1", false}), std::nullopt);
    EXPECT_EQ(fileOf({Brightness::dark, "g1", true}), std::nullopt);
    EXPECT_TRUE(fake.requests("GET", "/v1/users/*").empty());
}

TEST_F(GroupAvatarFileTest, FullStyleAnswersFromAnEarlierFileBeforeAnyRequest)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // The fingerprint is taken from the same single member, u1, that the group reply below lists,
    // so the details agree with this file name and the file stays valid.
    const QString name = GroupAvatarCache::fileName("g1", Brightness::dark, GroupAvatarCache::memberFingerprint({"u1"}, false));
    QFile earlier(folder() + "/" + name);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write(solidPng(kRed, 150));
    earlier.close();
    group("g1", {{"u1", "owner"}});
    EXPECT_EQ(fileOf({Brightness::dark, "g1", false}), folder() + "/" + name);
    EXPECT_EQ(scope().read(groupAvatarCacheProvider)->readyFile("g1", Brightness::dark), folder() + "/" + name);
    // The details confirm the members: no profile is asked for.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !fake.requests("GET", "/v1/conversations/g1").empty(); }));
    // The wait above only shows that the details request went out. These extra turns of the event
    // loop give an unwanted profile request the chance to appear before the check.
    testsupport::processEvents(10);
    EXPECT_TRUE(fake.requests("GET", "/v1/users/*").empty());
    EXPECT_EQ(fileOf({Brightness::dark, "g1", false}), folder() + "/" + name);
}

TEST_F(GroupAvatarFileTest, AMemberWhoLeftIsGoneAtTheNextDetailsLoad)
{
    for (const char* id : {"u1", "u2", "u3"}) member(id);
    group("g1", {{"u1", "owner"}, {"u2", "member"}, {"u3", "member"}});
    const GroupAvatarFileKey key{Brightness::light, "g1", false};
    const std::optional<QString> three = fileOf(key);
    ASSERT_TRUE(three);
    EXPECT_EQ(readPng(*three).pixelColor(110, 110).name(), kLightFill.name()) << "three members leave the fourth cell blank";

    // Replaces the reply for the same group; the provider sees it only once the details are
    // invalidated and loaded again.
    group("g1", {{"u1", "owner"}, {"u2", "member"}});
    scope().invalidate(conversationDetailsProvider("g1"));
    const auto& provider = groupAvatarFileProvider(key);
    // The old path may still be the value during the reload, so the wait asks for a settled file
    // that differs from the first one.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto v = scope().read(provider);
        return !v.isLoading() && v.valueOrNull() && v.valueOrNull()->has_value() && *v.valueOrNull() != three;
    }));
    EXPECT_FALSE(QFileInfo::exists(*three));
}

TEST_F(GroupAvatarFileTest, MinimalStyleColoursMembersByToneElseBySeedAndFollowsNewTones)
{
    group("g1", {{"u1", "owner"}, {"u2", "member"}});
    member("u1");
    member("u2");
    const QColor tone(30, 90, 200);
    AvatarToneMap tones;
    // Only u1 gets a tone beforehand, which leaves u2 to be coloured from its id as the seed.
    tones.putNewest("u1", AvatarTone{tone.rgba(), 7}, AvatarToneNotifier::kMaxTones);
    // The test keeps its own pointer to the notifier that the override hands out, so a tone
    // sampled later through it reaches the providers under test.
    std::shared_ptr<AvatarToneNotifier> notifier = std::make_shared<AvatarToneNotifier>(prefs, tones);
    extraOverrides.push_back(avatarToneProvider.overrideWith([notifier](Ref&) { return notifier; }));

    const GroupAvatarFileKey key{Brightness::dark, "g1", true};
    const std::optional<QString> first = eventualFileOf(key);
    ASSERT_TRUE(first);
    const QImage image = readPng(*first);
    // With two cells side by side, x = 10 falls in the owner's left half and x = 140 in u2's right
    // half, both near the outer edge and clear of the glyphs.
    EXPECT_EQ(image.pixelColor(10, 75).name(), MinimalAvatarColors::forTone(tone, Brightness::dark).background.name());
    EXPECT_EQ(image.pixelColor(140, 75).name(), MinimalAvatarColors::forSeed("u2", Brightness::dark).background.name());

    // A tone sampled for u2 later makes a new composite and the old file goes.
    const QColor later(200, 60, 30);
    notifier->sampleIfNeeded("u2", "http://pictures/u2.png", [later]() -> Task<std::optional<QColor>> { co_return later; });
    const auto& provider = groupAvatarFileProvider(key);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto v = scope().read(provider);
        return !v.isLoading() && v.valueOrNull() && *v.valueOrNull() != first;
    }));
    const QString second = *scope().read(provider).requireValue();
    // The expected colour starts from the tone the notifier stored, not from the sampled colour,
    // so the check holds even if the two differ.
    const QColor expected = MinimalAvatarColors::forTone(*notifier->state().color("u2"), Brightness::dark).background;
    EXPECT_EQ(readPng(second).pixelColor(140, 75).name(), expected.name());
    EXPECT_FALSE(QFileInfo::exists(*first));
}

TEST_F(GroupAvatarFileTest, MinimalStyleWithoutDetailsShowsAnEarlierFile)
{
    fake.rest("GET", "/conversations/g1").reply(FakeResponse::error(40300, "not a member"));
    // A failed details request must not surface as an error here; with no earlier file the answer
    // is simply empty.
    EXPECT_EQ(fileOf({Brightness::light, "g1", true}), std::nullopt);

    ASSERT_TRUE(QDir().mkpath(folder()));
    // The name is written by hand and not derived from members, since no member list is available
    // for this group. A second group id keeps this case apart from the result already held for g1.
    QFile earlier(folder() + "/g2_light_m42.png");
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write(solidPng(kRed, 150));
    earlier.close();
    fake.rest("GET", "/conversations/g2").reply(FakeResponse::error(40300, "not a member"));
    EXPECT_EQ(fileOf({Brightness::light, "g2", true}), folder() + "/g2_light_m42.png");
    EXPECT_TRUE(fake.requests("GET", "/v1/users/*").empty());
}

} // namespace
