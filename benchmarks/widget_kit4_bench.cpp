// Widget kit IV against bare Qt, ratios in one run: 1,000 avatar rows painted with photos from
// the warm image cache, against the same rows painted from pre-decoded pixmaps; the avatar
// cropper's image steps (flatten, square crop, shrink) on a 4000 x 3000 photo, against a bare
// QImage decode and scale of the same file.
#include "app/core/image/avatar_image_steps.h"
#include "app/core/image/network_image_cache.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "benchmarks/support/bench_app.h"
#include "platform/async/fire_and_forget.h"
#include "platform/http_server/http_server.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using Kit4Clock = std::chrono::steady_clock;

double kit4MicrosSince(Kit4Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Kit4Clock::now() - t0).count(); }

// A quality of -1 leaves the choice to Qt's default for the format. The buffer writes straight
// into out, so no file is involved.
QByteArray kit4Encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return out;
}

QImage kit4Photo(int w, int h, int seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, w, h);
    // The seed picks the colours, and the modulo keeps the hue in 0 to 359: seed 10 gives 370 %
    // 360 = 10 here and 490 % 360 = 130 at the other end. As 37 shares no factor with 360, the 50
    // seeds used for the rows give 50 different starting hues.
    ground.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 90, 230));
    ground.setColorAt(1, QColor::fromHsv((seed * 37 + 120) % 360, 160, 120));
    // A new QImage holds undefined pixels, so the ground has to cover the whole of it before the
    // ellipse is drawn.
    p.fillRect(image.rect(), ground);
    p.setBrush(QColor::fromHsv((seed * 53) % 360, 200, 160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(w * 0.3, h * 0.2, w * 0.4, h * 0.4));
    return image;
}

// With 50 photos, each one is used for 20 of the 1,000 rows.
constexpr int kKit4Rows = 1000;
constexpr int kKit4Photos = 50;
constexpr int kKit4AvatarSize = 40;

void BM_AvatarRowsFromTheWarmCacheAgainstPredecodedPixmaps(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("widget_kit4_bench");
    std::vector<QByteArray> photos;
    for (int i = 0; i < kKit4Photos; ++i) photos.push_back(kit4Encode(kit4Photo(160, 160, i), "jpeg", 85));
    // The handler refers to photos by reference, so the vector is declared before the server and
    // outlives it.
    HttpServer server([&photos](HttpRequest r) -> Task<HttpResponse> {
        HttpResponse out;
        out.headers.set("Content-Type", "image/jpeg");
        // For /p/7.jpg, section 2 between slashes is "7.jpg" and the part before the dot is "7",
        // so photo 7 is served. Text that is not a number becomes 0, and the remainder keeps the
        // index inside the vector.
        out.body = photos[size_t(QString::fromUtf8(r.path).section('/', 2, 2).section('.', 0, 0).toInt()) % photos.size()];
        co_return out;
    });
    server.listen();
    QTemporaryDir dir;
    auto cache = std::make_shared<NetworkImageCache>(dir.filePath("images"));
    // One size serves for the loads, the peeks and the pre-decoded pixmaps, so both sides paint
    // from images asked for at the same size.
    const int decodePx = UnifiedAvatar::decodeTargetPx(kKit4AvatarSize, 1.0);
    std::vector<QString> urls;
    for (int i = 0; i < kKit4Photos; ++i) urls.push_back(server.origin() + QStringLiteral("/p/%1.jpg").arg(i));
    int warmed = 0;
    // The loads are all started before the event loop below runs. Each coroutine holds its own
    // copies of the cache pointer and url; the counter is passed as a pointer and must live until
    // the last load ends, which the wait below ensures.
    for (const QString& url : urls)
        fireAndForget("bench.warm", [](std::shared_ptr<NetworkImageCache> c, QString u, int px, int* done) -> Task<void> {
            Task<QImage> loading = c->load({.url = u, .decodePx = px});
            co_await std::move(loading);
            ++*done;
        }(cache, url, decodePx, &warmed));
    QEventLoop loop;
    QTimer poll;
    // Polling a counter, not waiting for a signal, also works if all the loads have finished
    // before exec() starts. The loop ends only when the count reaches 50, and keeps events moving
    // meanwhile.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (warmed == kKit4Photos) loop.quit();
    });
    poll.start(1);
    loop.exec();
    std::vector<QPixmap> predecoded;
    // A miss would give a null pixmap here, because value_or falls back to an empty image.
    for (const QString& url : urls) predecoded.push_back(QPixmap::fromImage(cache->peek(url, decodePx).value_or(QImage())));

    // The canvas is 56 wide and 960 high, room for 20 rows of 48. Rows wrap around on it: row 23
    // is drawn at (23 % 20) * 48 = 144, over row 3.
    QImage canvas(kKit4AvatarSize + 16, (kKit4AvatarSize + 8) * 20, QImage::Format_ARGB32_Premultiplied);
    double kit = 0, bare = 0;
    for (auto _ : state) {
        auto t0 = Kit4Clock::now();
        {
            // The scope ends the painter before the time is read, and before the second one opens,
            // since an image can have only one active painter.
            QPainter p(&canvas);
            for (int row = 0; row < kKit4Rows; ++row) {
                const QRectF box(8, (row % 20) * (kKit4AvatarSize + 8), kKit4AvatarSize, kKit4AvatarSize);
                UnifiedAvatarOptions options{.name = "Ada", .size = kKit4AvatarSize, .avatarUrl = urls[row % kKit4Photos]};
                AvatarPaintState paintState;
                // The lookup is inside the timed loop on purpose of the comparison: the kit side
                // pays for finding the photo by url and size, while the bare side indexes a
                // vector.
                paintState.photo = cache->peek(options.avatarUrl, decodePx).value_or(QImage());
                UnifiedAvatar::paint(p, box, options, paintState);
            }
        }
        kit += kit4MicrosSince(t0);
        t0 = Kit4Clock::now();
        {
            QPainter p(&canvas);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            for (int row = 0; row < kKit4Rows; ++row) {
                const QRectF box(8, (row % 20) * (kKit4AvatarSize + 8), kKit4AvatarSize, kKit4AvatarSize);
                QPainterPath circle;
                circle.addEllipse(box);
                p.save();
                // save and restore bracket the clip, so one row's circle does not stay set on the
                // painter.
                p.setClipPath(circle);
                // The first pixmap's rectangle serves as source for all of them, since the photos
                // are all 160 x 160 and were loaded with the same decodePx.
                p.drawPixmap(box, predecoded[size_t(row % kKit4Photos)], QRectF(predecoded[0].rect()));
                p.restore();
            }
        }
        bare += kit4MicrosSince(t0);
    }
    state.counters["kit_us"] = kit / double(state.iterations());
    state.counters["bare_us"] = bare / double(state.iterations());
    state.counters["ratio"] = bare > 0 ? kit / bare : 0;
    // A total over the cache's life, warm-up included, and not divided by the passes. A figure
    // that grows with the number of passes means that painting caused fetches.
    state.counters["requests"] = cache->requestsSent();
}
BENCHMARK(BM_AvatarRowsFromTheWarmCacheAgainstPredecodedPixmaps)->Unit(benchmark::kMillisecond);

void BM_CropperImageStepsAgainstBareDecodeAndScale(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("widget_kit4_bench");
    // The photo is made and encoded once, outside the timed loop, and both sides start from these
    // same JPEG bytes.
    const QByteArray photo = kit4Encode(kit4Photo(4000, 3000, 7), "jpeg", 90);
    double kit = 0, bare = 0;
    for (auto _ : state) {
        auto t0 = Kit4Clock::now();
        const QByteArray flat = flattenAvatarTransparency(photo);
        const QImage decoded = QImage::fromData(flat);
        // The crop is centred: (4000 - 3000) / 2 = 500 columns are left out on each side. Encoding
        // the square again is part of the kit time, because the next step takes encoded bytes.
        const QByteArray square = kit4Encode(decoded.copy(500, 0, 3000, 3000), "jpeg", 92);
        const QByteArray upload = downscaleAvatarForUpload(square);
        benchmark::DoNotOptimize(upload.size());
        kit += kit4MicrosSince(t0);
        t0 = Kit4Clock::now();
        // The bare side scales the whole photo without cropping, 4000 x 3000 to 512 x 384, and
        // does not encode the result.
        const QImage small = QImage::fromData(photo).scaledToWidth(512, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(small.width());
        bare += kit4MicrosSince(t0);
    }
    // The sums are in microseconds, so the extra division by 1000 gives milliseconds per pass.
    state.counters["kit_ms"] = kit / 1000.0 / double(state.iterations());
    state.counters["bare_ms"] = bare / 1000.0 / double(state.iterations());
    state.counters["ratio"] = bare > 0 ? kit / bare : 0;
}
BENCHMARK(BM_CropperImageStepsAgainstBareDecodeAndScale)->Unit(benchmark::kMillisecond);

} // namespace
