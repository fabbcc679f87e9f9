// Zip files from outside (chat archives the user picks): the input is written as the archive and
// read as the restore reads it, its text entries and an extraction of everything into a folder
// that is emptied after each run.
#include "app/core/zip/zip_reader.h"
#include "fuzz/fuzz_support.h"

#include <QDir>

#include <cstdint>

namespace {

QTemporaryDir* workDir = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    workDir = &fuzzing::startInFolder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString archive = fuzzing::writeInput(*workDir, QStringLiteral("input.zip"), data, size);
    const QString folder = workDir->filePath(QStringLiteral("out"));
    (void)readZipEntryAsString(archive, QStringLiteral("manifest.json"), 1 << 20);
    (void)readZipEntryAsString(archive, QStringLiteral("conversations.json"), 1 << 20);
    // Small limits keep a run short; the checks are the same as with the defaults.
    const UnzipLimits limits{.maxEntries = 4096, .maxTotalBytes = 64 << 20, .freeSpaceMargin = 0};
    fuzzing::runToEnd(extractZip(nullptr, {QStringLiteral("m"), QStringLiteral("media/"), QStringLiteral("e")}, folder,
                                 archive, {}, limits));
    // Nothing may land outside the folder; what landed inside goes before the next run.
    QDir(folder).removeRecursively();
    return 0;
}
