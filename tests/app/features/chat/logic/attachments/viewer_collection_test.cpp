// The conversation's picture collection over a real message store, the navigator's steps and
// suffix, and removing a recalled message's pictures.
#include "app/features/chat/logic/attachments/viewer_collection.h"

#include "app/core/db/app_database.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using testsupport::runTask;

// Expected in front of addresses that begin with a slash; a full https address must come through
// unchanged.
const QString kCollectionOrigin = QStringLiteral("http://127.0.0.1:9");

// Every message goes into chat "c1", the one the tests query, so only the id and the time decide
// its place in the collection.
Message collectionMessage(const QString& id, int64_t at, std::vector<Fragment> fragments)
{
    Message m;
    m.id = id;
    m.chatId = "c1";
    m.senderId = "u1";
    m.emittedAt = at;
    m.fragments = std::move(fragments);
    return m;
}

// The name is the last segment of the address, which is where the expected file name "one.jpg"
// comes from.
Fragment collectionImage(const QString& url, std::optional<QString> local = std::nullopt)
{
    return Fragment(MediaFragment{.kind = "image", .url = url, .localPath = std::move(local), .name = url.section('/', -1)});
}

// An untagged item shows as "-", so the list stays as long as the collection and positions can be
// compared.
QStringList tagsOf(const ViewerCollection& c)
{
    QStringList out;
    for (const ViewerContent& item : c.items) out << item.tag.value_or("-");
    return out;
}

// Members are destroyed in reverse order: the repository built on the database goes first, then
// the database, and the temporary directory holding its file last.
struct ViewerCollectionStore : ::testing::Test {
    ~ViewerCollectionStore() override
    {
        // One test closes the database itself, so it is closed here only if still open.
        if (!db->isClosed()) runTask(db->close());
    }
    testsupport::TempDir dir;
    std::unique_ptr<AppDatabase> db{AppDatabase::forUser(QStringLiteral("me"), dir.path())};
    std::shared_ptr<ChatMessageRepository> repo = std::make_shared<ChatMessageRepository>(*db);
};

// Stored and open messages are merged by id, with the open copy winning, then sorted by time and
// id. A tag's number counts the images of its message, including one that is dropped for having no
// address, but not other files.
TEST_F(ViewerCollectionStore, StoredAndOpenPicturesInTimeThenIdOrderWithTagsByPositionInTheMessage)
{
    runTask(repo->upsertFinalized(collectionMessage("m1", 100, {collectionImage("/files/a/one.jpg")})));
    runTask(repo->upsertFinalized(collectionMessage("m2", 200, {collectionImage("/files/a/old.jpg")})));
    // Three pictures and a file; the second picture has neither an address nor a copy.
    runTask(repo->upsertFinalized(collectionMessage(
        "m3", 300, {collectionImage("/files/b/0.jpg"), collectionImage(""), Fragment(MediaFragment{.kind = "file", .url = "/files/b/f.pdf"}),
                    collectionImage("https://cdn.example/b/2.jpg")})));
    // Audio leads this message, so its image is not a visible one and m5 adds nothing to the
    // expected tags.
    runTask(repo->upsertFinalized(collectionMessage("m5", 400, {Fragment(MediaFragment{.kind = "audio", .url = "/files/v.m4a"}),
                                                                collectionImage("/files/c/skipped.jpg")})));
    const QList<Message> open = {
        collectionMessage("m4", 200, {collectionImage("/files/a/four.jpg", QString("/tmp/sent/four.jpg"))}), // same time as m2: after it by id
        collectionMessage("m2", 200, {collectionImage("/files/a/new.jpg")}),  // replaces the stored copy
        collectionMessage("", 150, {collectionImage("/files/a/pending.jpg")}), // not acknowledged: left out
    };

    // Position 2 in m3 is the https picture: the file is not counted, and the empty picture keeps
    // number 1 without becoming an item. The result's index is 4, as one picture each from m1, m2
    // and m4 and the first of m3 come before it.
    const auto collection = runTask(buildChatImageCollection("m3", "c1", open, repo, kCollectionOrigin, 2));
    ASSERT_TRUE(collection);
    EXPECT_EQ(tagsOf(*collection),
              QStringList({"chat-image-m1-0", "chat-image-m2-0", "chat-image-m4-0", "chat-image-m3-0", "chat-image-m3-2"}));
    EXPECT_EQ(collection->index, 4);
    EXPECT_EQ(collection->items[1].remoteUrl, kCollectionOrigin + "/files/a/new.jpg");
    EXPECT_EQ(collection->items[4].remoteUrl, "https://cdn.example/b/2.jpg");
    EXPECT_EQ(collection->items[2].localPath, QString("/tmp/sent/four.jpg"));
    EXPECT_EQ(collection->items[0].localPath, std::nullopt);
    EXPECT_EQ(collection->items[0].fileName, QString("one.jpg"));

    // The skipped picture's tag names no item: it opens alone.
    EXPECT_FALSE(runTask(buildChatImageCollection("m3", "c1", open, repo, kCollectionOrigin, 1)));
    // An empty message id gives no collection, although the open list holds a message with that
    // id.
    EXPECT_FALSE(runTask(buildChatImageCollection("", "c1", open, repo, kCollectionOrigin, 0)));
}

TEST_F(ViewerCollectionStore, WithoutAReadableStoreTheOpenMessagesStillMakeTheCollection)
{
    const QList<Message> open = {collectionMessage("m1", 100, {collectionImage("/files/a/one.jpg")}),
                                 collectionMessage("m2", 200, {collectionImage("/files/a/two.jpg")})};
    // The position is left to its default and m2's first picture is found, so the index is 1.
    const auto alone = runTask(buildChatImageCollection("m2", "c1", open, nullptr, kCollectionOrigin));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->items.size(), 2u);
    EXPECT_EQ(alone->index, 1);

    // Closing the database under a live repository makes the stored messages unavailable; the
    // build must then use the open list alone instead of failing.
    runTask(db->close());
    const auto closed = runTask(buildChatImageCollection("m1", "c1", open, repo, kCollectionOrigin));
    ASSERT_TRUE(closed);
    EXPECT_EQ(tagsOf(*closed), QStringList({"chat-image-m1-0", "chat-image-m2-0"}));
    EXPECT_EQ(closed->index, 0);
}

// An empty string in the list stands for an item without a tag, which lets a test place an
// untagged picture among the others.
ViewerCollection collectionOfTags(QStringList tags, int index)
{
    ViewerCollection c;
    for (const QString& t : tags) c.items.push_back({.remoteUrl = "https://h/" + t, .tag = t.isEmpty() ? std::nullopt : std::optional(t)});
    c.index = index;
    return c;
}

TEST(DesktopImageNavigatorTest, StepsStayInsideTheCollectionAndTheSuffixCounts)
{
    DesktopImageNavigator nav;
    // Before any reset there is no collection, so a step is refused and the suffix is empty.
    EXPECT_FALSE(nav.advance(1));
    EXPECT_EQ(nav.positionSuffix(), "");
    EXPECT_FALSE(nav.canGoBack() || nav.canGoForward());

    QStringList twelve;
    for (int i = 0; i < 12; ++i) twelve << QString("chat-image-m%1-0").arg(i);
    nav.reset(collectionOfTags(twelve, 2));
    // The index counts from 0 and the suffix from 1, so index 2 of twelve reads 3/12.
    EXPECT_EQ(nav.positionSuffix(), QString::fromUtf8(" \u00B7 3/12"));
    EXPECT_TRUE(nav.canGoBack() && nav.canGoForward());
    // A step past either end is refused whole, not shortened: 2 - 3 would be -1, so the index
    // stays 2. The next step of -2 lands exactly on 0, and 11 from there reaches the last item.
    EXPECT_FALSE(nav.advance(-3));
    EXPECT_EQ(nav.index(), 2);
    EXPECT_TRUE(nav.advance(-2));
    EXPECT_FALSE(nav.canGoBack());
    EXPECT_FALSE(nav.advance(-1));
    EXPECT_TRUE(nav.advance(11));
    EXPECT_FALSE(nav.canGoForward());
    EXPECT_EQ(nav.current()->tag, QString("chat-image-m11-0"));

    nav.reset(collectionOfTags({"chat-image-m1-0"}, 0));
    // A single picture has no position worth showing, so the suffix is empty just as without a
    // collection.
    EXPECT_EQ(nav.positionSuffix(), "");
    EXPECT_FALSE(nav.canGoBack() || nav.canGoForward());
    nav.reset(std::nullopt);
    EXPECT_EQ(nav.index(), 0);
}

TEST(RemoveMessageFromCollection, DropsOnlyTheRecalledMessagesPictures)
{
    const QStringList tags = {"chat-image-m1-0", "chat-image-m2-0", "chat-image-m2-1", "", "chat-image-a.b-0", "chat-image-m3-0x"};
    struct Case {
        QString recalled;
        int current;
        ViewerRemovalOutcome outcome;
        int index;
        int kept;
    };
    // The indexes refer to the six tags above. Recalling m1 while viewing 2 removes one item
    // before the current one, so the same picture is now at 1. Viewing 99 is first clamped to 5,
    // and losing m2's two pictures makes it 3. The untagged item survives each recall, and an
    // empty id matches nothing.
    const Case cases[] = {
        {"m9", 1, ViewerRemovalOutcome::untouched, 1, 6},
        {"", 1, ViewerRemovalOutcome::untouched, 1, 6},
        {"m2", 0, ViewerRemovalOutcome::removedOther, 0, 4},
        {"m1", 2, ViewerRemovalOutcome::removedOther, 1, 5},
        {"m2", 2, ViewerRemovalOutcome::removedCurrent, 0, 4},
        {"m2", 99, ViewerRemovalOutcome::removedOther, 3, 4}, // the index is clamped to the last item
        {"aXb", 4, ViewerRemovalOutcome::untouched, 4, 6},  // the id is matched literally
        {"a.b", 5, ViewerRemovalOutcome::removedOther, 4, 5},
        {"m3", 5, ViewerRemovalOutcome::untouched, 5, 6},   // "-0x" is no position
    };
    for (const Case& c : cases) {
        // The collection's own index is left at 0 on purpose: the current position is the separate
        // argument, and the resulting index follows from that one.
        const ViewerCollectionEdit edit = removeMessageFromCollection(collectionOfTags(tags, 0), c.current, c.recalled);
        EXPECT_EQ(edit.outcome, c.outcome) << c.recalled.toStdString() << " " << c.current;
        EXPECT_EQ(edit.index, c.index) << c.recalled.toStdString() << " " << c.current;
        ASSERT_TRUE(edit.collection);
        EXPECT_EQ(edit.collection->items.size(), static_cast<size_t>(c.kept)) << c.recalled.toStdString();
    }
    // When no picture is left the edit carries no collection at all, not an empty one.
    const ViewerCollectionEdit all = removeMessageFromCollection(collectionOfTags({"chat-image-m1-0", "chat-image-m1-1"}, 0), 1, "m1");
    EXPECT_EQ(all.outcome, ViewerRemovalOutcome::removedCurrent);
    EXPECT_FALSE(all.collection);

    DesktopImageNavigator nav;
    nav.reset(collectionOfTags(tags, 2));
    // The navigator starts on m2's second picture at index 2. Dropping m1 shifts it to 1 but keeps
    // the same picture; dropping m2 then removes the picture being viewed and the index falls to
    // 0.
    EXPECT_EQ(nav.removeMessage("m1"), ViewerRemovalOutcome::removedOther);
    EXPECT_EQ(nav.current()->tag, QString("chat-image-m2-1"));
    EXPECT_EQ(nav.removeMessage("m2"), ViewerRemovalOutcome::removedCurrent);
    EXPECT_EQ(nav.index(), 0);
}

} // namespace
