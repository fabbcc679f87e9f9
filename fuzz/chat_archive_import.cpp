// Chat archives the user picks for a restore: the input is written as the archive file, then
// previewed and restored for the owner "u1" as the restore page does, every message line handed
// to a sink that keeps nothing and every packed medium refused a lasting place.
#include "app/features/chat_archive/logic/archive_importer.h"
#include "fuzz/fuzz_support.h"

#include <QDir>

#include <cstdint>

namespace {

QTemporaryDir* workDir = nullptr;

Task<ChatMessageRepository::Added> dropMessage(HistorySyncMessage message)
{
    (void)message.toJson().dump();
    co_return ChatMessageRepository::Added::added;
}

Task<std::optional<QString>> placeNowhere(QString, QString, QString)
{
    co_return std::nullopt;
}

Task<void> previewAndRestore(QString archive, QString folder)
{
    const ArchivePreview preview = co_await previewArchive(QStringLiteral("u1"), archive);
    ArchiveImportRequest request;
    request.selected.insert(QStringLiteral("c1"));
    for (const ArchiveConversationEntry& c : preview.conversations) request.selected.insert(c.chatId);
    request.extractionFolder = folder;
    request.archivePath = archive;
    ArchiveImporter importer(dropMessage, placeNowhere);
    co_await importer.importArchive(std::move(request));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    workDir = &fuzzing::startInFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString archive = fuzzing::writeInput(*workDir, QStringLiteral("input.zip"), data, size);
    const QString folder = workDir->filePath(QStringLiteral("restore"));
    fuzzing::runToEnd(previewAndRestore(archive, folder));
    QDir(folder).removeRecursively();
    return 0;
}
