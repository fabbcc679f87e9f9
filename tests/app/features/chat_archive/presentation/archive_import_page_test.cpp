// The restore page over a real database, a real downloads folder and a real archive file: a
// file picked, previewed and restored with the page's own button, and the finished page saying
// what the restore left alone and what it left out.
#include "app/core/db/app_database_provider.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/chat_archive/presentation/archive_import_desktop.h"
#include "app/features/chat_archive/presentation/archive_notices.h"
#include "app/features/chat_archive/presentation/archive_pick_list.h"
#include "app/l10n/app_localizations.h"
#include "platform/prefs/preference_store.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/app/features/chat_archive/logic/archive_fixture.h"
#include "tests/support/run_task.h"

#include <QLabel>

#include <limits>

namespace {

using namespace archivetest;
using testsupport::spinUntil;

QByteArray recordLine(const QString& id, const Json& body, const Json& metadata = Json())
{
    Json line{{"kind", "history_sync_message"}, {"chat_id", "c1"}, {"message_id", id.toStdString()}, {"sender_id", "usr_peer"},
              {"emitted_at", 9}, {"body", body}};
    if (!metadata.is_null()) line["metadata"] = metadata;
    return QByteArray::fromStdString(line.dump()) + '\n';
}

class ArchiveImportPageTest : public KitTest {
protected:
    QTemporaryDir tmp;
    ArchiveDb data;
    std::unique_ptr<ProviderContainer> scope;

    void build()
    {
        const QString dl = tmp.filePath("dl");
        auto prefs = std::make_shared<PreferenceStore>(tmp.filePath("prefs.ini"));
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            appDatabaseProvider.overrideWithValue(data.db),
            preferenceStoreProvider.overrideWithValue(prefs),
            archiveOwnerUserIdProvider.overrideWith([](Ref&) { return QString("usr_me"); }),
            archiveTempFolderProvider.overrideWith([this](Ref&) { return tmp.filePath("t"); }),
            downloadsProvider.overrideWith([dl, prefs](Ref&) {
                return std::make_shared<DownloadsNotifier>(std::make_shared<DownloadService>(prefs, DownloadService::Fetch{}, [dl] { return dl; }));
            }),
        });
        QDir().mkpath(tmp.filePath("t"));
    }
};

TEST_F(ArchiveImportPageTest, TheFinishedRestoreSaysWhatItLeftAloneAndWhatItLeftOut)
{
    data.chat("c1", "direct", "Ana");
    data.message("m1", "c1", 5, mediaBody("stored", {}));
    build();
    const Json image = Json::array({{{"kind", "image"}, {"url", ""}}});
    const Json manifest{{"format_version", 1}, {"owner_user_id", "usr_me"}};
    const Json conversations = Json::array({{{"chat_id", "c1"}, {"title", "Ana"}, {"message_count", 2}}});
    // m1 is stored here; its file fails the CRC the archive records for it.
    const QString archive = ziptest::craftZip(
        tmp.filePath("a.zip"), {{"manifest.json", QByteArray::fromStdString(manifest.dump())},
                                {"conversations.json", QByteArray::fromStdString(conversations.dump())},
                                {"messages.jsonl", recordLine("m1", image) + recordLine("m2", image, {{"archived_media", {{"0", "p.png"}}}})},
                                {"media/c1/p.png", "picture"}});
    {
        QFile f(archive);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        const qsizetype central = bytes.lastIndexOf("PK\x01\x02");
        ASSERT_TRUE(bytes.mid(central + 46, 14) == "media/c1/p.png"); // the last entry
        bytes[central + 16] = char(bytes[central + 16] ^ 0x5a);
        const qsizetype local = bytes.lastIndexOf("PK\x03\x04", central);
        bytes[local + 14] = char(bytes[local + 14] ^ 0x5a);
        f.seek(0);
        f.write(bytes);
    }
    archiveFilePicker() = [archive](QWidget*, const QString&) { return archive; };

    auto* page = add(new ArchiveImportDesktop(*scope));
    QTest::mouseClick(page->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !page->previewing() && page->pickList(); }));
    QTest::mouseClick(page->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return page->view() == ArchiveImportDesktop::View::done; }))
        << scope->read(chatArchiveImportControllerProvider).errorMessage.value_or("").toStdString();
    ASSERT_TRUE(page->doneNotes());
    EXPECT_EQ(page->doneNotes()->text(), "1 message was already here and was left unchanged\n"
                                         "1 attachment was damaged in the archive and was left out");
    EXPECT_TRUE(page->doneNotes()->isVisible());
    EXPECT_EQ(page->doneHeader()->summary(), "1 chats · 2 messages");
}

TEST_F(ArchiveImportPageTest, MessageCountsFromTheArchiveAddWithoutWrapping)
{
    build();
    const Json manifest{{"format_version", 1}, {"owner_user_id", "usr_me"}};
    const Json conversations = Json::array({{{"chat_id", "c1"}, {"title", "Ana"}, {"message_count", std::numeric_limits<int64_t>::max()}},
                                            {{"chat_id", "c2"}, {"title", "Bo"}, {"message_count", 7}}});
    const QString archive = ziptest::craftZip(tmp.filePath("counts.zip"), {{"manifest.json", QByteArray::fromStdString(manifest.dump())},
                                                                           {"conversations.json", QByteArray::fromStdString(conversations.dump())}});
    archiveFilePicker() = [archive](QWidget*, const QString&) { return archive; };
    auto* page = add(new ArchiveImportDesktop(*scope));
    QTest::mouseClick(page->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !page->previewing() && page->pickList(); }));
    EXPECT_EQ(page->pickList()->selectedMessages(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(page->summary(), appL10n().archiveSelectedSummary(2, std::numeric_limits<int>::max()));
}

} // namespace
