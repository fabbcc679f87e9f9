#include "app/core/zip/zip_deflate_ahead.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace {

constexpr int64_t kBlock = int64_t(1) << 20;
constexpr int64_t kDictionary = 32 * 1024;
// Input bytes taken ahead of the writer and not yet written; a block the writer waits for is
// taken whatever the window holds.
constexpr int64_t kAheadBytes = int64_t(64) << 20;
// libzip's defaults for an entry it deflates itself: the best compression, the widest window and
// the most memory, no zlib header.
constexpr int kLevel = Z_BEST_COMPRESSION;
constexpr int kMemLevel = 9;
constexpr zip_uint16_t kMaximumCompressionFlag = 1 << 1;

struct Block {
    size_t file = 0;
    int64_t offset = 0;
    int64_t length = 0;
    bool last = false;
};

struct Deflated {
    std::vector<unsigned char> bytes;
    uint32_t crc = 0;
    int error = 0; // an errno, or EIO for a file shorter than scanned
    bool done = false;
};

bool readAt(int fd, unsigned char* to, int64_t length, int64_t offset, int& error)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, to, static_cast<size_t>(length), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        to += n;
        length -= n;
        offset += n;
    }
    return true;
}

// One block as a piece of the file's raw deflate stream: a block before the last ends on a byte
// boundary (a sync flush), so the pieces join into one stream.
Deflated deflateBlock(const QString& path, const Block& block)
{
    Deflated out;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    const int64_t dictionary = std::min(kDictionary, block.offset);
    std::vector<unsigned char> in(static_cast<size_t>(dictionary + block.length));
    const bool read = readAt(fd, in.data(), static_cast<int64_t>(in.size()), block.offset - dictionary, out.error);
    ::close(fd);
    if (!read) return out;
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        out.error = ENOMEM;
        return out;
    }
    if (dictionary > 0) deflateSetDictionary(&z, in.data(), static_cast<uInt>(dictionary));
    out.bytes.resize(deflateBound(&z, static_cast<uLong>(block.length)) + 16);
    z.next_in = in.data() + dictionary;
    z.avail_in = static_cast<uInt>(block.length);
    size_t written = 0;
    for (;;) {
        if (written == out.bytes.size()) out.bytes.resize(out.bytes.size() * 2);
        z.next_out = out.bytes.data() + written;
        z.avail_out = static_cast<uInt>(out.bytes.size() - written);
        const int rc = deflate(&z, block.last ? Z_FINISH : Z_SYNC_FLUSH);
        written = out.bytes.size() - z.avail_out;
        if (rc == Z_STREAM_ERROR) {
            out.error = EIO;
            break;
        }
        if (block.last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) break;
    }
    deflateEnd(&z);
    out.bytes.resize(written);
    out.crc = static_cast<uint32_t>(crc32(0, in.data() + dictionary, static_cast<uInt>(block.length)));
    return out;
}

} // namespace

struct DeflateAhead::Shared {
    std::vector<DeflateAheadFile> files;
    std::vector<Block> blocks;      // in file order
    std::vector<size_t> firstBlock; // for each file, and one past the last
    std::vector<Deflated> deflated;
    std::vector<char> dropped; // written or abandoned: its bytes are gone, a worker skips it
    const std::atomic<bool>& cancelled;
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;     // the next block a worker takes
    size_t demanded = 0; // the blocks before it are taken whatever the window holds
    int64_t held = 0;    // input bytes of the blocks taken and not yet dropped
    bool stopping = false;
    bool abandoned = false; // cancelled: a worker saw it and took no more
    std::vector<std::thread> workers;

    Shared(std::vector<DeflateAheadFile> f, const std::atomic<bool>& c) : files(std::move(f)), cancelled(c) {}

    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            while (next < blocks.size() && dropped[next]) ++next;
            changed.wait(lock, [this] {
                return stopping || (next < blocks.size() && (dropped[next] || next < demanded || held == 0 ||
                                                             held + blocks[next].length <= kAheadBytes));
            });
            if (stopping) return;
            if (dropped[next]) continue;
            if (cancelled.load()) {
                abandoned = true;
                changed.notify_all();
                return;
            }
            const size_t b = next++;
            held += blocks[b].length;
            lock.unlock();
            Deflated out = deflateBlock(files[blocks[b].file].path, blocks[b]);
            lock.lock();
            out.done = true;
            if (dropped[b]) held -= blocks[b].length; // abandoned while it was made
            else deflated[b] = std::move(out);
            changed.notify_all();
        }
    }

    // The block made, or null once the job stops or is cancelled first.
    const Deflated* waitFor(size_t block)
    {
        std::unique_lock lock(mutex);
        if (block >= demanded) {
            demanded = block + 1;
            changed.notify_all();
        }
        changed.wait(lock, [&] { return stopping || abandoned || deflated[block].done; });
        return deflated[block].done ? &deflated[block] : nullptr;
    }

    void drop(size_t from, size_t to)
    {
        const std::lock_guard lock(mutex);
        for (size_t b = from; b < to; ++b) {
            if (dropped[b]) continue;
            dropped[b] = 1;
            if (deflated[b].done) held -= blocks[b].length;
            deflated[b].bytes = {};
        }
        changed.notify_all();
    }
};

namespace {

// One file's entry: libzip reads the blocks in order as they come, each dropped once copied, and
// learns the CRC and the compressed size at the end.
struct EntrySource {
    std::shared_ptr<DeflateAhead::Shared> shared;
    size_t file = 0;
    zip_error_t error{};
    size_t block = 0; // the block being read, and how far
    size_t at = 0;
    uLong crc = 0;
    uint64_t compressedSize = 0;
    bool finished = false;
    int opens = 0; // a block's bytes go once copied: the data can be read once

    size_t end() const { return shared->firstBlock[file + 1]; }

    void open()
    {
        ++opens;
        block = shared->firstBlock[file];
        at = 0;
        crc = crc32(0, nullptr, 0);
        compressedSize = 0;
        finished = false;
    }

    zip_int64_t read(unsigned char* to, zip_uint64_t length)
    {
        if (opens > 1) {
            zip_error_set(&error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        zip_uint64_t done = 0;
        while (done < length && block < end()) {
            const Deflated* d = shared->waitFor(block);
            if (!d) {
                zip_error_set(&error, ZIP_ER_CANCELLED, 0);
                return -1;
            }
            if (d->error != 0) {
                zip_error_set(&error, ZIP_ER_READ, d->error);
                return -1;
            }
            const size_t n = std::min<size_t>(d->bytes.size() - at, static_cast<size_t>(length - done));
            std::memcpy(to + done, d->bytes.data() + at, n);
            done += n;
            at += n;
            if (at == d->bytes.size()) {
                crc = crc32_combine(crc, d->crc, static_cast<z_off_t>(shared->blocks[block].length));
                compressedSize += d->bytes.size();
                shared->drop(block, block + 1);
                ++block;
                at = 0;
            }
        }
        if (block == end()) finished = true;
        return static_cast<zip_int64_t>(done);
    }

    void close() { shared->drop(std::min(block, end()), end()); }
};

zip_int64_t entryCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* entry = static_cast<EntrySource*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        entry->open();
        return 0;
    case ZIP_SOURCE_READ: return entry->read(static_cast<unsigned char*>(data), length);
    case ZIP_SOURCE_CLOSE:
        entry->close();
        return 0;
    case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&entry->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // Before the data is read only its size and method are known; the CRC and the
        // compressed size once it is.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
        st->size = static_cast<zip_uint64_t>(entry->shared->files[entry->file].size);
        st->comp_method = ZIP_CM_DEFLATE;
        if (entry->finished) {
            st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
            st->crc = static_cast<zip_uint32_t>(entry->crc);
            st->comp_size = entry->compressedSize;
        }
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        if (length < sizeof(zip_file_attributes_t)) {
            zip_error_set(&entry->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto* attributes = static_cast<zip_file_attributes_t*>(data);
        attributes->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->version_needed = 20;
        attributes->general_purpose_bit_flags = kMaximumCompressionFlag;
        attributes->general_purpose_bit_mask = 0x06;
        return sizeof(zip_file_attributes_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&entry->error, data, length);
    case ZIP_SOURCE_FREE:
        entry->close();
        zip_error_fini(&entry->error);
        delete entry;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
                                              ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
        zip_error_set(&entry->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

DeflateAhead::DeflateAhead(std::vector<DeflateAheadFile> files, const std::atomic<bool>& cancelled)
    : shared_(std::make_shared<Shared>(std::move(files), cancelled))
{
    Shared& s = *shared_;
    for (size_t f = 0; f < s.files.size(); ++f) {
        s.firstBlock.push_back(s.blocks.size());
        const int64_t size = s.files[f].size;
        for (int64_t offset = 0; offset == 0 || offset < size; offset += kBlock) {
            const int64_t length = std::min(kBlock, size - offset);
            s.blocks.push_back({f, offset, length, offset + length >= size});
        }
    }
    s.firstBlock.push_back(s.blocks.size());
    s.deflated.resize(s.blocks.size());
    s.dropped.assign(s.blocks.size(), 0);
    if (s.blocks.empty()) return;
    // One core stays with the writer.
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const size_t threads = std::min<size_t>({cores - 1, 8, s.blocks.size()});
    for (size_t i = 0; i < threads; ++i) s.workers.emplace_back([shared = shared_.get()] { shared->work(); });
}

DeflateAhead::~DeflateAhead()
{
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    for (std::thread& t : shared_->workers) t.join();
}

zip_source* DeflateAhead::source(zip* archive, size_t file)
{
    auto* entry = new EntrySource{shared_, file};
    zip_error_init(&entry->error);
    zip_source_t* source = zip_source_function(archive, entryCallback, entry);
    if (!source) {
        zip_error_fini(&entry->error);
        delete entry;
    }
    return source;
}
