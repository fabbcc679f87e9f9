/*
 * Checks how GroupAvatarCache turns a group's members into a picture file, and when it reuses,
 * replaces or declines to make one. A test scripts profiles on the fake service, drives ensure or
 * ensureMinimal to its end with runTask, then compares the returned path, the pixels of the PNG,
 * the request log and the captured log lines. Repeated cache() calls reach one object through the
 * provider scope, so ready files and remembered failures carry over between the steps of a test.
 * Files meant to be found on disk are therefore written before the call that should find them.
 */
#include "app/core/theme/avatar_colors.h"
#include "app/core/image/network_image_cache.h"
#include "app/core/providers/api_client_provider.h"
#include "app/features/desktop/group_avatar/group_avatar_cache.h"
#include "tests/app/features/desktop/group_avatar/group_avatar_fixture.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_response.h"
#include "tests/support/run_task.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace groupavatartest {
namespace {

using testsupport::FakeResponse;
using testsupport::runTask;

// Red is served as a member's picture or used as a disc colour, while blue mostly marks files the
// tests place themselves. Comparisons go through QColor::name(), which gives "#rrggbb" and so
// ignores alpha.
const QColor kRed(255, 0, 0), kBlue(0, 0, 255);
// Quarters of the composite, inset from glyphs' neighbours and the rounded corners.
const QRect kFourthQuarter(78, 78, 60, 60);

// The ASSERT macros need a void function and leave only this helper when they fail; the calling
// test runs on. The file is closed as `f` goes out of scope, so its bytes are on disk before the
// next cache call.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // mkpath also succeeds when the folder is already there. Given cacheRoot itself as the path,
    // it makes only the parent, which leaves the name free for a plain file.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class GroupAvatarCacheTest : public GroupAvatarFixture {};

TEST_F(GroupAvatarCacheTest, FullStyleDrawsPicturesAndInitialsAndKeepsTheFile)
{
    member("u1", "Ann", kRed);
    member("u2", "bob");
    const std::optional<QString> file = runTask(cache()->ensure("g1", {"u1", "u2"}, Brightness::light, false));
    ASSERT_TRUE(file);
    // The path can be worked out beforehand: group, brightness and a fingerprint of the member
    // list and overflow flag determine the name.
    EXPECT_EQ(*file, folder() + "/" + GroupAvatarCache::fileName("g1", Brightness::light,
                                                                 GroupAvatarCache::memberFingerprint({"u1", "u2"}, false)));
    const QImage image = loadPng(file);
    ASSERT_EQ(image.size(), QSize(150, 150));
    // Two members share the square side by side. At x = 40 the point lies in u1's picture; (110,
    // 10) lies in u2's half but above the letter, so the bare fill shows there.
    EXPECT_EQ(image.pixelColor(40, 75).name(), kRed.name());
    EXPECT_EQ(image.pixelColor(110, 10).name(), kLightFill.name());
    // The region holds 65 x 70 = 4550 pixels; asking for just over 50 proves that a glyph is there
    // without depending on the font's exact shape.
    EXPECT_GT(pixelsOtherThan(image, QRect(80, 40, 65, 70), kLightFill), 50) << "the initial is drawn";
    // readyFile returns its answer directly, with no task to run, and keeps light and dark apart:
    // making one does not make the other ready.
    EXPECT_EQ(cache()->readyFile("g1", Brightness::light), file);
    EXPECT_EQ(cache()->readyFile("g1", Brightness::dark), std::nullopt);

    // Ready: the same members keep the file without new requests.
    fake.clearRequests();
    EXPECT_EQ(runTask(cache()->ensure("g1", {"u1", "u2"}, Brightness::light, false)), file);
    EXPECT_TRUE(fake.requests().empty());
}

// A picture the application has already shown (through its one image cache) is not fetched again.
TEST_F(GroupAvatarCacheTest, MemberPicturesComeFromTheSharedImageCache)
{
    member("u1", "Ann", kRed);
    // This has to be the same address the composite resolves from u1's profile, otherwise the
    // shared cache would hold the picture under another URL and a second download would follow.
    const QString picture = testsupport::apiConfigFor(fake).mediaOrigin + "/media/u1.png";
    const QImage shown = runTask(scope().read(networkImageCacheProvider)->load({.url = picture, .decodePx = 56}));
    ASSERT_FALSE(shown.isNull());
    ASSERT_EQ(fake.requests("GET", "/media/u1.png").size(), 1u);
    const QImage image = loadPng(runTask(cache()->ensure("g1", {"u1"}, Brightness::light, false)));
    // The red centre shows that the picture really was drawn. Without this check, a composite that
    // fell back to a glyph would also leave the request count at 1.
    EXPECT_EQ(image.pixelColor(75, 75).name(), kRed.name());
    EXPECT_EQ(fake.requests("GET", "/media/u1.png").size(), 1u) << "the picture was downloaded a second time";
}

TEST_F(GroupAvatarCacheTest, OtherMembersMakeANewCompositeAndTheOlderFilesGo)
{
    member("u1", "Ann", kRed);
    member("u2", "bob");
    // Two leftovers with different fates: the light one, named without a fingerprint, goes when a
    // light composite is made, while the dark one stays because only files of the same brightness
    // are replaced.
    writeFile(folder() + "/g1_light.png", pngOf(kBlue, 150));
    writeFile(folder() + "/g1_dark_f7.png", pngOf(kBlue, 150));
    const std::optional<QString> both = runTask(cache()->ensure("g1", {"u1", "u2"}, Brightness::light, false));
    ASSERT_TRUE(both);
    const std::optional<QString> left = runTask(cache()->ensure("g1", {"u1"}, Brightness::light, false));
    ASSERT_TRUE(left);
    EXPECT_NE(left, both);
    EXPECT_EQ(loadPng(left).pixelColor(140, 75).name(), kRed.name()) << "one member fills the square";
    // The two-member composite and g1_light.png are both gone. The list is compared in name order,
    // where "g1_dark" comes before "g1_light".
    EXPECT_EQ(filesInFolder(), QStringList({"g1_dark_f7.png", QFileInfo(*left).fileName()}));
    // The overflow flag is part of the fingerprint, so the same single member gives a second file
    // name.
    const std::optional<QString> overflowing = runTask(cache()->ensure("g1", {"u1"}, Brightness::light, true));
    EXPECT_NE(overflowing, left);
}

TEST_F(GroupAvatarCacheTest, ThreeMembersLeaveAPlainFourthCellUnlessOverflowing)
{
    for (const char* id : {"u1", "u2", "u3"}) member(id, id);
    // Each case has its own group id, so the second composite cannot be answered from, or replace,
    // the first one.
    struct Case {
        const char* group;
        bool overflow;
        bool glyphInFourth;
    } cases[] = {{"plain", false, false}, {"more", true, true}};
    for (const Case& c : cases) {
        const QImage image = loadPng(runTask(cache()->ensure(c.group, {"u1", "u2", "u3"}, Brightness::light, c.overflow)));
        // With three members the square is divided into quarters. The fourth holds nothing but the
        // fill, unless the overflow flag puts a glyph there.
        EXPECT_EQ(pixelsOtherThan(image, kFourthQuarter, kLightFill) > 0, c.glyphInFourth) << c.group;
        // A control on the first quarter: without it, a wholly blank image would pass the "plain"
        // case.
        EXPECT_GT(pixelsOtherThan(image, QRect(20, 20, 40, 40), kLightFill), 0) << c.group;
    }
}

TEST_F(GroupAvatarCacheTest, MemberFailuresBecomeQuestionMarksAndAreLogged)
{
    member("u1", "Ann", kRed);
    // The two failures happen at different stages: u2 has no profile at all, whereas u3 has one
    // that names a picture this test does not serve. Both are logged with the same words, and
    // neither stops the composite.
    fake.rest("GET", "/users/u2").reply(FakeResponse::error(40400, "no such user"));
    fake.rest("GET", "/users/u3").reply(FakeResponse::ok({{"id", "u3"}, {"avatar_url", "/media/missing.png"}}));
    const std::optional<QString> file = runTask(cache()->ensure("g1", {"u1", "u2", "u3"}, Brightness::dark, false));
    ASSERT_TRUE(file);
    EXPECT_TRUE(logged("GroupAvatarCache: member u2 avatar fetch failed: "));
    EXPECT_TRUE(logged("GroupAvatarCache: member u3 avatar fetch failed: "));
    EXPECT_FALSE(logged("member u1"));
    const QImage image = loadPng(file);
    EXPECT_EQ(image.pixelColor(40, 40).name(), kRed.name());
    // u2's cell is the upper right quarter. Something other than the fill there means a glyph
    // stands in for the failed member instead of an empty cell.
    EXPECT_GT(pixelsOtherThan(image, QRect(80, 20, 50, 50), kDarkFill), 0);
    EXPECT_EQ(pixelsOtherThan(image, kFourthQuarter, kDarkFill), 0);
}

TEST_F(GroupAvatarCacheTest, FailedGenerationIsNotRetriedForThatGroupAndBrightness)
{
    member("u1", "Ann");
    // The cache root is a file, so the folder cannot be made.
    writeFile(cacheRoot, "not a folder");
    EXPECT_EQ(runTask(cache()->ensure("g1", {"u1"}, Brightness::light, false)), std::nullopt);
    EXPECT_TRUE(logged("GroupAvatarCache.ensure(g1) failed: "));

    // With the obstacle gone a new attempt could succeed, so a second nullopt can only come from
    // the remembered failure. The log is cleared first, so that its emptiness speaks for the
    // second call alone.
    QFile::remove(cacheRoot);
    lines.clear();
    EXPECT_EQ(runTask(cache()->ensure("g1", {"u1"}, Brightness::light, false)), std::nullopt);
    EXPECT_TRUE(lines.empty());
    // Another brightness is another key.
    EXPECT_TRUE(runTask(cache()->ensure("g1", {"u1"}, Brightness::dark, false)).has_value());
}

TEST_F(GroupAvatarCacheTest, EmptyMemberListGivesNothingAndLeavesNoEntry)
{
    member("u1", "Ann");
    EXPECT_EQ(runTask(cache()->ensure("g1", {}, Brightness::light, false)), std::nullopt);
    EXPECT_EQ(runTask(cache()->ensureMinimal("g1", {}, Brightness::light, false)), std::nullopt);
    // Same group and brightness as the empty call. Had that call been recorded as a failure, this
    // one would return nullopt as well.
    EXPECT_TRUE(runTask(cache()->ensure("g1", {"u1"}, Brightness::light, false)).has_value());
}

TEST_F(GroupAvatarCacheTest, ConcurrentRequestsShareOneGeneration)
{
    member("u1", "Ann");
    std::shared_ptr<GroupAvatarCache> c = cache();
    // Both tasks are created before either is run to its end, so the two requests for one group
    // overlap.
    Task<std::optional<QString>> first = c->ensure("g1", {"u1"}, Brightness::light, false);
    Task<std::optional<QString>> second = c->ensure("g1", {"u1"}, Brightness::light, false);
    const std::optional<QString> a = runTask(std::move(first));
    EXPECT_EQ(runTask(std::move(second)), a);
    // One profile request for two callers shows that the second took the first one's result and
    // did not generate again.
    EXPECT_EQ(requestedUsers().size(), 1u);
}

TEST_F(GroupAvatarCacheTest, EarlierRunsFilesAreAdoptedWithoutRequests)
{
    // The newer file carries the real fingerprint of {"u1"}, so a later ensure for that member
    // accepts it; f12 merely stands for some earlier member list.
    const int32_t fp = GroupAvatarCache::memberFingerprint({"u1"}, false);
    const QString older = folder() + "/g1_light_f12.png", newer = folder() + QStringLiteral("/g1_light_f%1.png").arg(fp);
    writeFile(older, pngOf(kBlue, 150));
    writeFile(newer, pngOf(kBlue, 150));
    // Written last, so by time alone this file could win. It is still not returned, because a name
    // without a fingerprint is not a candidate.
    writeFile(folder() + "/g1_light.png", pngOf(kBlue, 150));
    {
        // Only an open file takes a new time; written in the same clock tick, the two would tie.
        QFile f(older);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }
    // The files are already on disk, yet nothing is ready: readyFile knows only what an earlier
    // call on this cache object has found or made.
    EXPECT_EQ(cache()->readyFile("g1", Brightness::light), std::nullopt);
    const std::optional<QString> found = runTask(cache()->existingFile("g1", Brightness::light));
    EXPECT_EQ(found, newer) << "the newest of the group's composites";
    EXPECT_EQ(cache()->readyFile("g1", Brightness::light), found);
    EXPECT_EQ(runTask(cache()->existingFile("g1", Brightness::dark)), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(older)) << "older composites showed earlier members";
    // The same members keep it.
    EXPECT_EQ(runTask(cache()->ensure("g1", {"u1"}, Brightness::light, false)), newer);
    // No profile is scripted in this test, so the file must have been accepted by its name alone.
    EXPECT_TRUE(fake.requests().empty());

    // The existence test at the start of a generation adopts a file as well.
    const QString g2 = folder() + QStringLiteral("/g2_dark_f%1.png").arg(fp);
    writeFile(g2, pngOf(kBlue, 150));
    // Here existingFile was not called for g2 beforehand; ensure itself finds the file whose name
    // matches its fingerprint.
    EXPECT_EQ(runTask(cache()->ensure("g2", {"u1"}, Brightness::dark, false)), g2);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(GroupAvatarCacheTest, ExistingFileLooksWithoutMakingTheFolder)
{
    EXPECT_EQ(runTask(cache()->existingFile("g1", Brightness::light)), std::nullopt);
    EXPECT_EQ(runTask(cache()->existingMinimalFile("g1", Brightness::light)), std::nullopt);
    // Looking is read-only: a lookup for a group without files leaves the disk as it was.
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

// Only the first disc's colour varies, so two lists made here differ in a single tone while ids,
// order and the other colours stay equal.
QList<MinimalMember> minimalMembers(QColor firstDisc)
{
    return {{"u1", firstDisc, Qt::white}, {"u2", QColor(0, 128, 0), Qt::white}};
}

TEST_F(GroupAvatarCacheTest, MinimalStyleIsRemadeWhenColoursChangeAndOlderFilesGo)
{
    member("u1", "Ann");
    member("u2", "Bob");
    const QList<MinimalMember> before = minimalMembers(kRed);
    const std::optional<QString> first = runTask(cache()->ensureMinimal("g1", before, Brightness::light, false));
    const int32_t fp = GroupAvatarCache::toneFingerprint(before, false);
    EXPECT_EQ(first, folder() + QStringLiteral("/g1_light_m%1.png").arg(fp));
    const QImage image = loadPng(first);
    // Sampled near the outer left and right edges, clear of the initials, so the bare disc colours
    // show.
    EXPECT_EQ(image.pixelColor(10, 75).name(), kRed.name());
    EXPECT_EQ(image.pixelColor(140, 75).name(), QColor(0, 128, 0).name());

    // Same colours: the ready file, no requests.
    fake.clearRequests();
    EXPECT_EQ(runTask(cache()->ensureMinimal("g1", before, Brightness::light, false)), first);
    EXPECT_TRUE(fake.requests().empty());

    // A changed tone writes a new file and removes the old one; other groups' files stay.
    writeFile(folder() + "/g10_light_m1.png", pngOf(kBlue));
    const QList<MinimalMember> after = minimalMembers(kBlue);
    const std::optional<QString> second = runTask(cache()->ensureMinimal("g1", after, Brightness::light, false));
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // "g10_light_m1.png" also begins with "g1", so removal by a bare prefix would take it along.
    // It is listed first because '0' sorts before '_'.
    EXPECT_EQ(filesInFolder(), QStringList({"g10_light_m1.png", QFileInfo(*second).fileName()}));
    EXPECT_EQ(loadPng(second).pixelColor(10, 75).name(), kBlue.name());
}

TEST_F(GroupAvatarCacheTest, MinimalFingerprintCoversIdsColoursAndOverflow)
{
    const QList<MinimalMember> members = minimalMembers(kRed);
    const int32_t fp = GroupAvatarCache::toneFingerprint(members, false);
    // The numbers are decimal ARGB values, and the second arg() fills both %2 places. The hashed
    // text is "u1:4294901760:4294967295,u2:4278222848:4294967295|false|g2". Pinning it matters
    // because a change in this text renames the files and earlier composites no longer match.
    const QString text = QStringLiteral("u1:%1:%2,u2:%3:%2|false|g2")
                             .arg(kRed.rgba())
                             .arg(QColor(Qt::white).rgba())
                             .arg(QColor(0, 128, 0).rgba());
    EXPECT_EQ(fp, MinimalAvatarColors::stableHash(text));
    EXPECT_NE(GroupAvatarCache::toneFingerprint(members, true), fp);
}

TEST_F(GroupAvatarCacheTest, MinimalGlyphFailuresAreLoggedAndFailedCompositionsNotRetried)
{
    fake.rest("GET", "/users/u1").reply(FakeResponse::status(404));
    member("u2", "Bob");
    const QList<MinimalMember> members = minimalMembers(kRed);
    // A member whose name cannot be fetched costs only its glyph; the composite is still made.
    EXPECT_TRUE(runTask(cache()->ensureMinimal("g1", members, Brightness::dark, false)).has_value());
    EXPECT_TRUE(logged("GroupAvatarCache: member u1 name fetch failed: "));

    // The first composite created the folder, so the whole tree has to go before a plain file can
    // take its name.
    QDir(cacheRoot).removeRecursively();
    writeFile(cacheRoot, "not a folder");
    // g2 fails with the blue list only. The red list succeeds for the same group and brightness at
    // the end, so a minimal failure is remembered per set of colours.
    const QList<MinimalMember> changed = minimalMembers(kBlue);
    EXPECT_EQ(runTask(cache()->ensureMinimal("g2", changed, Brightness::dark, false)), std::nullopt);
    EXPECT_TRUE(logged("GroupAvatarCache.ensureMinimal(g2) failed: "));
    QFile::remove(cacheRoot);
    lines.clear();
    EXPECT_EQ(runTask(cache()->ensureMinimal("g2", changed, Brightness::dark, false)), std::nullopt);
    EXPECT_TRUE(lines.empty());
    // Other colours are another composite.
    EXPECT_TRUE(runTask(cache()->ensureMinimal("g2", members, Brightness::dark, false)).has_value());
}

TEST_F(GroupAvatarCacheTest, EarlierMinimalFileIsAdoptedWithItsFingerprint)
{
    member("u1", "Ann");
    member("u2", "Bob");
    const QList<MinimalMember> members = minimalMembers(kRed);
    const int32_t fp = GroupAvatarCache::toneFingerprint(members, false);
    const QString earlier = folder() + QStringLiteral("/g1_light_m%1.png").arg(fp);
    writeFile(earlier, pngOf(kBlue, 150));
    writeFile(folder() + "/g2_dark_mjunk.png", pngOf(kBlue, 150));

    EXPECT_EQ(runTask(cache()->existingMinimalFile("g1", Brightness::light)), earlier);
    // The number read from the file name equals the fingerprint of these members, so ensureMinimal
    // returns the adopted file without asking for names.
    EXPECT_EQ(runTask(cache()->ensureMinimal("g1", members, Brightness::light, false)), earlier);
    EXPECT_TRUE(fake.requests().empty());

    // A file name without a number is no composite of the group.
    EXPECT_EQ(runTask(cache()->existingMinimalFile("g2", Brightness::dark)), std::nullopt);
    const std::optional<QString> made = runTask(cache()->ensureMinimal("g2", members, Brightness::dark, false));
    // The same number serves another group and brightness, since toneFingerprint takes only the
    // members and the overflow flag; the other two are spelled out in the name.
    EXPECT_EQ(made, folder() + QStringLiteral("/g2_dark_m%1.png").arg(fp));
}

TEST_F(GroupAvatarCacheTest, GroupIdsInFileNamesStayInsideTheFolderAndApart)
{
    member("u1", "Ann");
    member("u2", "Bob");
    const QList<MinimalMember> members = minimalMembers(kRed);
    const std::optional<QString> odd = runTask(cache()->ensure("../a/b", {"u1"}, Brightness::light, false));
    ASSERT_TRUE(odd);
    // Pasted in as it is, "../a/b" would climb out of the folder and into a subfolder; the file
    // must lie directly in folder().
    EXPECT_EQ(QFileInfo(*odd).path(), folder());
    // "a_light_m1" must not be taken for a minimal file of group "a", nor removed by it.
    const std::optional<QString> lookalike = runTask(cache()->ensureMinimal("a_light_m1", members, Brightness::light, false));
    ASSERT_TRUE(lookalike);
    EXPECT_EQ(runTask(cache()->existingMinimalFile("a", Brightness::light)), std::nullopt);
    ASSERT_TRUE(runTask(cache()->ensureMinimal("a", members, Brightness::light, false)).has_value());
    EXPECT_TRUE(QFileInfo::exists(*lookalike));
}

TEST_F(GroupAvatarCacheTest, OnlyExactNamesCountAsAGroupsFiles)
{
    member("u1", "Ann");
    member("u2", "Bob");
    const QList<MinimalMember> members = minimalMembers(kRed);
    // Each name misses the pattern in its own way: a second suffix after the number, a letter
    // behind it, a minus sign, or no digits. Such files must be neither adopted nor removed.
    const QStringList strays{"g1_light_m5_light_m7.png", "g1_light_m12x.png", "g1_light_m-3.png",
                             "g1_light_f5_light_f7.png", "g1_light_f.png"};
    for (const QString& name : strays) writeFile(folder() + "/" + name, pngOf(kBlue, 150));
    EXPECT_EQ(runTask(cache()->existingMinimalFile("g1", Brightness::light)), std::nullopt);
    EXPECT_EQ(runTask(cache()->existingFile("g1", Brightness::light)), std::nullopt);
    const std::optional<QString> minimal = runTask(cache()->ensureMinimal("g1", members, Brightness::light, false));
    const std::optional<QString> full = runTask(cache()->ensure("g1", {"u1"}, Brightness::light, false));
    ASSERT_TRUE(minimal && full);
    QStringList expected = strays;
    expected << QFileInfo(*minimal).fileName() << QFileInfo(*full).fileName();
    expected.sort();
    // All five strays survive next to the two new files, which also shows that the minimal and the
    // full style leave each other's files alone.
    EXPECT_EQ(filesInFolder(), expected);
    // Groups "g1" and "g1_light_m5" keep each other's files.
    const std::optional<QString> other = runTask(cache()->ensureMinimal("g1_light_m5", members, Brightness::light, false));
    ASSERT_TRUE(other);
    EXPECT_TRUE(QFileInfo::exists(*minimal));
    EXPECT_EQ(runTask(cache()->existingMinimalFile("g1", Brightness::light)), minimal);
}

TEST_F(GroupAvatarCacheTest, ReplacingTheRestClientStartsAnEmptyCache)
{
    member("u1", "Ann");
    writeFile(cacheRoot, "not a folder");
    // Holding the old cache keeps its address taken, so comparing the two pointers below really
    // tells two objects apart.
    std::shared_ptr<GroupAvatarCache> before = cache();
    EXPECT_EQ(runTask(before->ensure("g1", {"u1"}, Brightness::light, false)), std::nullopt);
    QFile::remove(cacheRoot);
    // Replacing the client makes the provider build a new cache without the remembered failure.
    // Removing the blocking file alone would not be enough, because the old object would go on
    // returning nullopt.
    scope().invalidate(apiClientProvider);
    std::shared_ptr<GroupAvatarCache> after = cache();
    EXPECT_NE(after, before);
    EXPECT_TRUE(runTask(after->ensure("g1", {"u1"}, Brightness::light, false)).has_value());
}

} // namespace
} // namespace groupavatartest
