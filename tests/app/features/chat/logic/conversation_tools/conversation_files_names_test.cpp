// The files page saves each attachment under the name its bubble uses, so a message's second
// and third pictures are not taken for its first one ("Already in Downloads").
#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/features/chat/logic/conversation_tools/conversation_files_rules.h"
#include "app/features/chat/logic/search_providers.h"
#include "tests/app/features/chat/logic/logic_fixture.h"

#include <QSet>

namespace {

using testsupport::runTask;

struct ConversationFilesNames : chatlogictest::LogicTest {};

TEST_F(ConversationFilesNames, EachAttachmentGetsTheNameItsBubbleSavesItUnder)
{
    Message m;
    m.id = "m1";
    m.chatId = "c1";
    m.senderId = "u1";
    m.emittedAt = 1'765'000'000'000;
    const auto media = [](const char* kind, const QString& url, const QString& name) {
        return Fragment(MediaFragment{.kind = kind, .url = url, .name = name});
    };
    // The first picture has no address yet: it is not listed but still counts.
    m.fragments = {media("image", "", "pending.png"),  media("image", "/files/b/harbour.png", "harbour.png"),
                   media("file", "/files/f/plan.pdf", "plan.pdf"), media("image", "/files/c/pier.png", "pier.png"),
                   media("video", "/files/v/clip.mp4", "clip.mp4")};
    runTask(repo->upsertFinalized(m));
    makeScope({withMessageStore()});
    const QList<ConversationFile> files = settle(conversationFilesProvider("c1")).requireValue();
    ASSERT_EQ(files.size(), 4);

    const QList<Chat> chats;
    QSet<QString> names;
    for (const ConversationFile& file : files) {
        const QString name = conversationFileDownloadName(chats, "c1", file);
        EXPECT_EQ(name, expectedChatDownloadName(chats, file.fragment, m, mediaPositionOfKind(m, file.fragment))) << file.name().toStdString();
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 4);
    EXPECT_EQ(files[0].positionOfKind, 1);
    EXPECT_EQ(files[2].positionOfKind, 2);
    EXPECT_EQ(files[3].positionOfKind, 0); // the first video keeps the plain name
}

} // namespace
