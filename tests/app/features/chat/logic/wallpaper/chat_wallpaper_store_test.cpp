// The wallpaper store over a real preference file and picture folder: picture files named by
// content and shared, the stored form and its key order, `follow` kept on replace, removal and
// the orphan collection at the next start, a bad stored entry skipped alone, and refusals that
// leave everything as it was.
#include "app/features/chat/logic/wallpaper/chat_wallpaper_notifier.h"

#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Two calls with the same colour and format are meant to give the same bytes, so tests that need
// separate files must pass separate colours, since files are named by a hash of the content.
QByteArray storeTestPicture(QColor colour, const char* format = "PNG")
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class ChatWallpaperStoreTest : public ::testing::Test {
protected:
    // Each call builds a new notifier over the same preferences and folder, which stands for a
    // restart of the app: what it knows comes from readInitial. It does not collect orphans, so
    // tests that want that call gcOrphanFiles themselves.
    std::shared_ptr<ChatWallpaperNotifier> open()
    {
        return std::make_shared<ChatWallpaperNotifier>(prefs_, folder(), ChatWallpaperNotifier::readInitial(*prefs_));
    }
    QString folder() const { return dir_.file("wallpapers"); }
    // Sorted by name, so that expected lists can be compared directly.
    QStringList files() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }
    // A missing preference is read as JSON null instead of failing to parse.
    Json stored() const { return Json::parse(prefs_->getString(ChatWallpaperNotifier::kPreferenceKey).value_or("null").toStdString()); }

    // Declared before prefs_, whose initializer takes a path inside this directory. Members are
    // destroyed in reverse order, so the store goes before its folder.
    testsupport::TempDir dir_;
    std::shared_ptr<PreferenceStore> prefs_ = std::make_shared<PreferenceStore>(dir_.file("preferences.ini"));
};

TEST(ChatWallpaperNames, ExtensionsFollowTheSourceName)
{
    // The extension is the part after the last dot, in lower case. It needs a name before the dot
    // and one to five characters after it: ".tiff5" has five and stays, ".webpxx" has six and
    // becomes ".img".
    const std::pair<const char*, const char*> cases[] = {
        {"Beach.JPEG", ".jpeg"}, {"archive.tar.gz", ".gz"}, {"photo", ".img"},   {"photo.", ".img"},
        {".hidden", ".img"},     {"pic.webpxx", ".img"},   {"pic.tiff5", ".tiff5"}, {"a.png", ".png"},
        {"", ".img"},            {"x.abcde", ".abcde"},
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(wallpaperFileExtension(name), ext) << name;
}

TEST_F(ChatWallpaperStoreTest, OnePictureForTwoConversationsIsOneFileAndTheStoreKeepsItsKeyOrder)
{
    auto store = open();
    const QByteArray picture = storeTestPicture(QColor(30, 90, 200));
    const WallpaperEntry a = testsupport::runTask(store->setWallpaper("cnv_a", picture, QString("Beach.PNG")));
    const WallpaperEntry b = testsupport::runTask(store->setWallpaper("cnv_b", picture, std::nullopt));
    const QString sha = QCryptographicHash::hash(picture, QCryptographicHash::Sha1).toHex();
    EXPECT_EQ(a.image, sha + ".png");
    // The file name is the SHA-1 of the bytes plus the extension from the source name. Without a
    // source name that is ".img", so the same bytes stored under "Beach.PNG" and under no name
    // make two files. The third call below ends in ".png" again and reuses the first.
    EXPECT_EQ(b.image, sha + ".img");
    EXPECT_EQ(a.sourceName, "Beach.PNG");
    EXPECT_TRUE(a.follow);
    EXPECT_EQ(files(), (QStringList{sha + ".img", sha + ".png"}));
    EXPECT_EQ(store->imagePathOf(a), folder() + "/" + sha + ".png");

    // The same picture again under the same name writes nothing new.
    testsupport::runTask(store->setWallpaper("cnv_c", picture, QString("Other.png")));
    EXPECT_EQ(files().size(), 2);

    const Json j = stored();
    std::vector<std::string> top;
    // Keys are gathered by iteration and compared as a vector, so a change in the written order
    // fails the test even when the content is the same.
    for (const auto& [k, v] : j.items()) top.push_back(k);
    EXPECT_EQ(top, (std::vector<std::string>{"version", "global", "byConversation"}));
    EXPECT_EQ(j["version"], 1);
    EXPECT_TRUE(j["global"].is_null());
    const Json& entry = j["byConversation"]["cnv_a"];
    std::vector<std::string> keys;
    for (const auto& [k, v] : entry.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"image", "sourceName", "lightImage", "darkImage", "follow", "variant", "blur", "derived"}));
    EXPECT_TRUE(entry["lightImage"].is_null());
    EXPECT_EQ(entry["blur"], false);
    EXPECT_EQ(entry["variant"], "default");
    std::vector<std::string> derivedKeys;
    for (const auto& [k, v] : entry["derived"].items()) derivedKeys.push_back(k);
    EXPECT_EQ(derivedKeys, (std::vector<std::string>{"seed", "neutral", "scrim", "light", "dark"}));
    // Read as 64 bits because an opaque ARGB value does not fit a signed 32-bit integer: this blue
    // is 0xFF1E5AC8, or 4280179400.
    EXPECT_EQ(entry["derived"]["seed"].get<int64_t>(), static_cast<int64_t>(a.derived.seed));
    EXPECT_EQ(entry["derived"]["light"].size(), 3u);

    // Read back at the next start, equal to what was set.
    EXPECT_EQ(open()->state(), store->state());
}

TEST_F(ChatWallpaperStoreTest, AReplacedPictureKeepsFollowAndFilesStayUntilTheNextCollection)
{
    auto store = open();
    const QByteArray first = storeTestPicture(QColor(200, 40, 40));
    const QByteArray second = storeTestPicture(QColor(40, 160, 60));
    const WallpaperEntry one = testsupport::runTask(store->setWallpaper("cnv_a", first, QString("red.png")));
    // Set to the opposite of the default before the picture is replaced, so that a replacement
    // which rebuilt the entry from defaults would show.
    store->setFollow("cnv_a", false);
    const WallpaperEntry two = testsupport::runTask(store->setWallpaper("cnv_a", second, QString("green.png")));
    EXPECT_FALSE(two.follow);
    EXPECT_FALSE(store->entryOf("cnv_a")->follow);
    // The red picture gets a second user after cnv_a has dropped it. Once that entry is removed
    // too, no entry names the red file, yet it must stay on disk until a collection.
    testsupport::runTask(store->setWallpaper("cnv_b", first, QString("red.png")));
    store->remove("cnv_b");
    EXPECT_FALSE(store->entryOf("cnv_b"));
    EXPECT_EQ(files().size(), 2); // neither replace nor remove deletes

    // An interrupted write's leftover and a stray file go; the used picture stays.
    QFile(folder() + "/" + two.image + ".tmp").open(QIODevice::WriteOnly);
    QFile(folder() + "/stray.jpg").open(QIODevice::WriteOnly);
    auto next = open();
    // The collection runs on the reopened store, so the entries read back from the preferences
    // decide which files are in use.
    testsupport::runTask(next->gcOrphanFiles());
    // The red picture goes along with the leftovers, because its last entry was removed above.
    EXPECT_EQ(files(), QStringList{two.image});
    EXPECT_NE(one.image, two.image);
}

TEST_F(ChatWallpaperStoreTest, RemovingOneOfTwoUsersKeepsTheSharedFileThroughTheNextStart)
{
    auto store = open();
    const QByteArray picture = storeTestPicture(QColor(90, 30, 160));
    testsupport::runTask(store->setWallpaper("cnv_a", picture, QString("p.png")));
    testsupport::runTask(store->setWallpaper("cnv_b", picture, QString("p.png")));
    store->remove("cnv_a");
    auto next = open();
    testsupport::runTask(next->gcOrphanFiles());
    // A file may go when its last entry is gone, not when one of its users leaves. The entry of
    // cnv_b still names this one.
    EXPECT_EQ(files().size(), 1);
    EXPECT_TRUE(QFile::exists(next->imagePathOf(*next->entryOf("cnv_b"))));
}

TEST_F(ChatWallpaperStoreTest, ABadStoredEntryIsSkippedAloneAndTheNextChangeKeepsTheOthers)
{
    auto good = open();
    testsupport::runTask(good->setWallpaper("cnv_good", storeTestPicture(QColor(30, 90, 200)), QString("g.png")));
    Json j = stored();
    // A missing "derived" block makes an entry unusable, unlike the missing fields of cnv_defaults
    // below, which have default values.
    j["byConversation"]["cnv_no_derived"] = Json{{"image", "x.png"}, {"follow", true}};
    j["byConversation"]["cnv_bad_type"] = Json{{"image", 42}};
    // Copied from a valid entry, so that the image path is the one thing wrong with it. A stored
    // image name that climbs out of the picture folder makes the whole entry be skipped.
    Json escaping = j["byConversation"]["cnv_good"];
    escaping["image"] = "../../.ssh/id_rsa";
    j["byConversation"]["cnv_escape"] = escaping;
    Json defaults = j["byConversation"]["cnv_good"];
    defaults.erase("sourceName");
    defaults.erase("follow");
    defaults.erase("variant");
    j["byConversation"]["cnv_defaults"] = defaults;
    prefs_->setString(ChatWallpaperNotifier::kPreferenceKey, QString::fromStdString(j.dump()));

    auto store = open();
    // Of the five stored entries two survive: the untouched one and the one with fields left out.
    // The three bad ones are dropped without taking their neighbours along.
    EXPECT_EQ(store->state().keys(), (QStringList{"cnv_defaults", "cnv_good"}));
    const WallpaperEntry d = *store->entryOf("cnv_defaults");
    EXPECT_TRUE(d.follow);
    EXPECT_EQ(d.variant, "default");
    EXPECT_EQ(d.sourceName, "");
    // Changing one entry writes the store again, and the reopened store must still have the
    // defaulted entry as well as the changed one.
    store->setFollow("cnv_good", false);
    EXPECT_EQ(open()->state().keys(), (QStringList{"cnv_defaults", "cnv_good"}));

    // Whole-store damage reads as nothing.
    for (const char* raw : {"not json", "[1,2]", "{\"byConversation\":7}", ""}) {
        // The damage covers text that is not JSON, an array at the top level, and a number where
        // the conversation map belongs. readInitial answers each with an empty map instead of
        // throwing, so a damaged preference cannot stop the start.
        prefs_->setString(ChatWallpaperNotifier::kPreferenceKey, raw);
        EXPECT_TRUE(ChatWallpaperNotifier::readInitial(*prefs_).isEmpty()) << raw;
    }
}

TEST_F(ChatWallpaperStoreTest, APictureThatDoesNotDecodeChangesNothing)
{
    auto store = open();
    testsupport::runTask(store->setWallpaper("cnv_a", storeTestPicture(QColor(30, 90, 200)), QString("a.png")));
    // Both the state in memory and the raw preference text are kept from before the failing call.
    // Comparing the text also catches a rewrite that would read back as the same entries.
    const WallpaperMap before = store->state();
    const std::optional<QString> storedBefore = prefs_->getString(ChatWallpaperNotifier::kPreferenceKey);
    EXPECT_THROW(testsupport::runTask(store->setWallpaper("cnv_a", QByteArray("not a picture"), QString("b.png"))), WallpaperPickError);
    EXPECT_EQ(store->state(), before);
    EXPECT_EQ(prefs_->getString(ChatWallpaperNotifier::kPreferenceKey), storedBefore);
    // The one file is the blue picture from the first call, so the refused bytes left nothing in
    // the folder.
    EXPECT_EQ(files().size(), 1);

    // Without a folder the write fails and the state stays.
    ChatWallpaperNotifier noFolder(prefs_, QString(), {});
    // This picture does decode, so the error comes from the missing folder. The entry must not
    // enter the state before its file is written, or it would name a picture that does not exist.
    EXPECT_THROW(testsupport::runTask(noFolder.setWallpaper("cnv_a", storeTestPicture(Qt::red), std::nullopt)), std::runtime_error);
    EXPECT_TRUE(noFolder.state().isEmpty());
}

TEST(ChatWallpaperBubbleFill, OnlyAFollowingColourfulEntrySuppliesTheFill)
{
    // follow is left at its default, which is true, so the first two checks already pass the
    // follow condition.
    WallpaperEntry e;
    e.derived.neutral = false;
    // The first role of each list is the bubble fill. The other two hold different small numbers,
    // so picking the wrong index or the wrong theme gives a visibly wrong value.
    e.derived.light = {0xFF111111u, 2, 3};
    e.derived.dark = {0xFF222222u, 5, 6};
    EXPECT_EQ(wallpaperOwnBubbleFill(e, false), 0xFF111111u);
    EXPECT_EQ(wallpaperOwnBubbleFill(e, true), 0xFF222222u);
    // copyWith(false) gives a copy that does not follow and leaves e as it was, so the neutral
    // check below fails for its own reason.
    EXPECT_FALSE(wallpaperOwnBubbleFill(e.copyWith(false), false));
    e.derived.neutral = true;
    EXPECT_FALSE(wallpaperOwnBubbleFill(e, false));
    EXPECT_FALSE(wallpaperOwnBubbleFill(std::nullopt, false));
}

} // namespace
