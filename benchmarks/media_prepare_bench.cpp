// Attachment preparation against the libraries it stands on, in one run: shrinking a
// 4000 × 3000 JPEG for upload against QImageReader and QImageWriter doing the same resize and
// encode alone, and zipping a folder of 1,000 small files against libzip alone.
#include "app/features/chat/logic/attachments/attachment_preparation.h"
#include "app/features/chat/logic/attachments/folder_zip.h"
#include "benchmarks/support/bench_loop.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>

namespace {

using MediaPrepClock = std::chrono::steady_clock;

double mediaPrepMicros(MediaPrepClock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(MediaPrepClock::now() - t0).count();
}

// Only the presence of the variable counts; its value is not read. When it is set, the photo
// benchmark uses a smaller picture to finish sooner.
bool mediaPrepSmoke() { return qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE"); }

// A photo-like picture: gradients with grain, so the JPEG is as large as a camera's.
QByteArray mediaPrepPhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed yields the same grain on every run, so the source JPEG stays comparable
    // between runs.
    QRandomGenerator grain(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = static_cast<int>(grain.bounded(24));
            // One grain value from 0 to 23 is added to all three channels. The mask makes red and
            // green wrap near the far edges instead of saturating: at x = 3,999 of 4,000 the red
            // gradient is 254, and with grain 23 the sum 277 becomes 21. Blue reaches at most 126
            // + 23 and never wraps.
            line[x] = qRgb((x * 255 / width + n) & 0xFF, (y * 255 / height + n) & 0xFF, ((x + y) * 127 / (width + height) + n) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    return bytes;
}

// The same work with Qt's reader and writer and nothing else.
QByteArray mediaPrepReaderWriter(const QByteArray& jpeg)
{
    QBuffer source;
    source.setData(jpeg);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    // The reader applies the orientation stored in the file, so width and height below are those
    // of the upright picture.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    // The longer edge is brought down to the limit and the other follows in proportion; a picture
    // already within the limit is not enlarged. With a limit of 2,000, for example, 4000 × 3000
    // would become 2000 × 1500. Square pictures go by width.
    if (std::max(image.width(), image.height()) > kUploadMaxEdge)
        image = image.width() < image.height() ? image.scaledToHeight(kUploadMaxEdge, Qt::SmoothTransformation)
                                               : image.scaledToWidth(kUploadMaxEdge, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer target(&out);
    target.open(QIODevice::WriteOnly);
    QImageWriter writer(&target, "jpeg");
    // Edge limit and quality are the application's own upload constants, so a change to them moves
    // the baseline too.
    writer.setQuality(kUploadJpegQuality);
    writer.write(image);
    return out;
}

void BM_UploadCompressionAgainstReaderAndWriter(benchmark::State& state)
{
    benchsupport::ensureApp();
    // The photo is generated and encoded once, outside the loop; both sides then start from the
    // same JPEG bytes.
    const QByteArray photo = mediaPrepSmoke() ? mediaPrepPhoto(2400, 1800) : mediaPrepPhoto(4000, 3000);
    double oursUs = 0;
    double qtUs = 0;
    for (auto _ : state) {
        auto t0 = MediaPrepClock::now();
        const CompressedImage small = compressImageBytes(photo, QStringLiteral("image/jpeg"));
        oursUs += mediaPrepMicros(t0);
        benchmark::DoNotOptimize(small.bytes.size());
        t0 = MediaPrepClock::now();
        const QByteArray bare = mediaPrepReaderWriter(photo);
        qtUs += mediaPrepMicros(t0);
        benchmark::DoNotOptimize(bare.size());
    }
    // The sums are in microseconds, so 36,000 over 3 iterations gives a mean of 12 ms.
    state.counters["prepare_ms"] = oursUs / 1000 / state.iterations();
    state.counters["reader_writer_ms"] = qtUs / 1000 / state.iterations();
    state.counters["ratio"] = qtUs > 0 ? oursUs / qtUs : 0;
    state.counters["source_kb"] = photo.size() / 1024.0;
}
BENCHMARK(BM_UploadCompressionAgainstReaderAndWriter)->Unit(benchmark::kMillisecond)->Iterations(3);

// Names are returned relative to the folder because the libzip side uses them both to find the
// file and as the entry name. Every fourth file goes into `nested`, 250 of 1,000, and that
// directory must exist before the loop since opening a file does not create it.
QStringList mediaPrepFillFolder(const QString& folder, int count)
{
    QStringList names;
    QDir().mkpath(folder + QStringLiteral("/nested"));
    for (int i = 0; i < count; ++i) {
        const QString name = (i % 4 == 0 ? QStringLiteral("nested/") : QString()) + QStringLiteral("note_%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(QDir(folder).filePath(name));
        file.open(QIODevice::WriteOnly);
        // The line is 21 bytes long and repeated 20 to 59 times, so files range from 420 to 1,239
        // bytes in a cycle of forty.
        file.write(QByteArray("line of a small file ").repeated(20 + i % 40));
        names << name;
    }
    return names;
}

// libzip alone: every file added from disk, the archive written on close.
void mediaPrepLibzipAlone(const QString& folder, const QStringList& names, const QString& output)
{
    int error = 0;
    // `ZIP_TRUNCATE` starts from an empty archive, so later iterations do not build on the entries
    // of the one before.
    zip_t* archive = zip_open(QFile::encodeName(output).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return;
    for (const QString& name : names) {
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(QDir(folder).filePath(name)).constData(), 0, -1);
        if (!source || zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // A successful `zip_file_add` takes ownership of the source. It may be freed here only
            // because the add failed; freeing it after a success would release it twice.
            if (source) zip_source_free(source);
        }
    }
    // libzip reads and compresses the files during the close, so this call belongs inside the
    // measured time. A failed close leaves the handle open, and discarding it releases the memory.
    if (zip_close(archive) != 0) zip_discard(archive);
}

void BM_FolderZipAgainstLibzipAlone(benchmark::State& state)
{
    benchsupport::ensureApp();
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("notes"));
    const QStringList names = mediaPrepFillFolder(folder, benchsupport::workload(1000));
    double oursUs = 0;
    double libzipUs = 0;
    for (auto _ : state) {
        auto t0 = MediaPrepClock::now();
        // This side is given just the folder, while the baseline receives the finished list of
        // names. Finding the files is therefore part of the first figure and not of the second.
        const ZipResult outcome = benchsupport::wait(createZip(kZipFolderResultLimit, temp.filePath(QStringLiteral("ours.zip")), {folder}));
        oursUs += mediaPrepMicros(t0);
        benchmark::DoNotOptimize(outcome.skipped);
        t0 = MediaPrepClock::now();
        mediaPrepLibzipAlone(folder, names, temp.filePath(QStringLiteral("bare.zip")));
        libzipUs += mediaPrepMicros(t0);
    }
    state.counters["zip_ms"] = oursUs / 1000 / state.iterations();
    state.counters["libzip_ms"] = libzipUs / 1000 / state.iterations();
    state.counters["ratio"] = libzipUs > 0 ? oursUs / libzipUs : 0;
    // The archive sizes are reported next to the times, because a faster run could simply have
    // compressed less. Both files are left over from the last iteration.
    state.counters["zip_kb"] = QFileInfo(temp.filePath(QStringLiteral("ours.zip"))).size() / 1024.0;
    state.counters["libzip_kb"] = QFileInfo(temp.filePath(QStringLiteral("bare.zip"))).size() / 1024.0;
}
BENCHMARK(BM_FolderZipAgainstLibzipAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
