#pragma once
// Files deflated ahead on a few worker threads while libzip writes the ones before them: libzip
// deflates each entry on the thread that closes the archive, so a zip of many files, or of one
// large text, used one core. Each file is cut in 1 MiB blocks compressed apart (each goes on
// from the 32 KiB before it, as one stream would) at libzip's own default settings, and the
// finished stream is handed to libzip as data it copies as it is. Only a window of blocks is
// held ahead of the writer, so memory stays bounded whatever the files' sizes.
//
//   DeflateAhead ahead(files, cancelled);
//   zip_source_t* source = ahead.source(archive, i); // waits for file i once libzip reads it

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct zip;
struct zip_source;

struct DeflateAheadFile {
    QString path;
    int64_t size = 0; // as scanned; a file that then reads shorter fails its entry
};

class DeflateAhead {
public:
    DeflateAhead(std::vector<DeflateAheadFile> files, const std::atomic<bool>& cancelled);
    ~DeflateAhead();
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;

    // A source libzip takes as deflated data with its size and CRC; none when it cannot be made.
    zip_source* source(zip* archive, size_t file);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};
