// Forwarding a batch whose 11 attachments are packed into one archive, to one target, over the
// fake service on loopback, in one run:
//  - BM_ForwardBareDownloadsAndZip: the 11 files fetched in parallel with a bare network
//    manager, then written into one archive with libzip alone, the baseline;
//  - BM_ForwardPackedBatch: the whole forward (the pulls at most 10 at a time, the record, the
//    archive, the upload and the send frame), ratio against the baseline.
#include "app/core/models/message.h"
#include "app/features/chat/logic/forwarding/forward_message.h"
#include "app/features/chat/logic/forwarding/forward_shapes.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/chat_bench_scope.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <zip.h>

#include <memory>
#include <stdexcept>

namespace {

const int kForwardBenchFiles = 11;

// The served bodies, the size in each message and the file_kib counter all take the size from
// here, so they have to agree.
int forwardBenchFileBytes() { return benchsupport::workload(2 * 1024 * 1024); }

// Incompressible, as photos and archives mostly are.
QByteArray forwardBenchBytes(int size, quint32 seed)
{
    // The buffer starts uninitialized and is filled in whole 32-bit words, so size should be a
    // multiple of 4: 2 MiB takes 524288 words. The same seed gives the same bytes again, and the
    // caller's i + 1 makes each file different.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Both benchmarks share one scene, so they fetch the same bodies from the same service. State that
// grows from run to run, such as the count of sent frames, has to be compared with its value at
// the start of a run.
class ForwardBenchScene {
public:
    ForwardBenchScene() : chat_(fake_)
    {
        fake_.rest("GET", "/conversations").reply(testsupport::FakeResponse::ok({{"conversations", Json::array()}}));
        // The target that pickTargets in forward() answers with: conversation c2, whose other
        // participant is u3.
        fake_.rest("GET", "/conversations/c2")
            .reply(testsupport::FakeResponse::ok({{"conversation", {{"id", "c2"}, {"type", "direct"}, {"participants", Json::array({{{"user_id", "u1"}}, {{"user_id", "u3"}}})}}}}));
        for (int i = 0; i < kForwardBenchFiles; ++i) {
            const QString path = QStringLiteral("/files/f%1/report-%1.pdf").arg(i);
            fake_.route("GET", path).reply(testsupport::FakeResponse::status(200, forwardBenchBytes(forwardBenchFileBytes(), i + 1), "application/pdf"));
            paths_ << path;
            Message m;
            m.id = QStringLiteral("m%1").arg(i);
            m.chatId = QStringLiteral("c1");
            m.senderId = QStringLiteral("u2");
            m.emittedAt = 1'700'000'000'000 + i * 1000;
            // The url is a path without a host; forward() and bareDownloadsAndZip() both put the
            // fake service's origin before it.
            m.fragments = {Fragment(MediaFragment{.kind = "file", .url = path, .name = QStringLiteral("report-%1.pdf").arg(i),
                                                  .mime = "application/pdf", .size = forwardBenchFileBytes()})};
            batch_ << m;
        }
        // Stops here if the batch would take another shape, since the ratio would then compare the
        // archive baseline with a different kind of forward.
        if (classifyBatchForward(batch_) != BatchForwardShape::zipped) throw std::runtime_error("the batch is not packed");
    }

    // The forward, up to the target's send frame.
    void forward()
    {
        // The count carries over from earlier runs, so a new frame shows only as a rise above this
        // value.
        const int before = chat_.ws->sends;
        // The host's callbacks answer at once in place of a person: one fixed target, and every
        // offered file confirmed. No waiting for input gets into the measured time.
        ForwardHost host;
        host.mounted = [] { return true; };
        host.pickTargets = []() -> Task<std::optional<QList<ForwardTarget>>> {
            co_return QList<ForwardTarget>{{QStringLiteral("c2"), QStringLiteral("u3"), QStringLiteral("direct"), QStringLiteral("Cy")}};
        };
        host.confirm = [](QStringList files, QString, std::optional<QString>) -> Task<std::optional<ForwardConfirmResult>> {
            co_return ForwardConfirmResult{{}, files};
        };
        // An error is kept in a member, where the wait below sees it and ends at once instead of
        // running to its limit.
        host.notify = [this](ForwardNoticeKind kind, QString text) {
            if (kind == ForwardNoticeKind::error) failure_ = text;
        };
        const QString origin = fake_.origin();
        // Only the path of the url is kept, so "/files/f3/report-3.pdf" is fetched from the fake
        // service's origin whatever host the url names.
        host.fetch = [origin](QString url) { return fetchForwardBytes(origin + QUrl(url).path()); };
        host.tempDir = tmp_.path();
        // A message left from an earlier failed run would end the wait below before anything was
        // sent.
        failure_.clear();
        // A true result means only that the forward has started. The send is awaited separately
        // below, and the run counts as done when the frame reaches the socket.
        if (!benchsupport::wait(forwardMessages(*chat_.scope, host, batch_, {.isGroup = true, .sessionName = QStringLiteral("Team")})))
            throw std::runtime_error("the forward did not start: " + failure_.toStdString());
        if (!benchsupport::spinUntil([&] { return chat_.ws->sends > before || !failure_.isEmpty(); }))
            throw std::runtime_error("nothing was sent");
        if (!failure_.isEmpty()) throw std::runtime_error(failure_.toStdString());
    }

    // The same files fetched in parallel with a bare network manager, packed by libzip alone.
    void bareDownloadsAndZip()
    {
        // Sized beforehand so that each reply fills its own slot i: replies may finish in any
        // order, while the archive keeps the order of paths_.
        QList<QByteArray> bodies(paths_.size());
        int done = 0;
        for (int i = 0; i < paths_.size(); ++i) {
            // All requests are issued at once, but QNetworkAccessManager itself queues those above
            // its limit of parallel connections to one host.
            QNetworkReply* reply = network_.get(QNetworkRequest(QUrl(fake_.origin() + paths_[i])));
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &bodies, &done, i] {
                bodies[i] = reply->readAll();
                ++done;
                // The reply belongs to the caller, and it must not be deleted directly inside its
                // own signal.
                reply->deleteLater();
            });
        }
        if (!benchsupport::spinUntil([&] { return done == paths_.size(); })) throw std::runtime_error("the downloads did not finish");
        const QByteArray out = tmp_.file("bare.zip").toUtf8();
        int error = 0;
        // ZIP_TRUNCATE empties the archive left by the previous iteration. Without it that archive
        // would be opened again, and adding the same names would fail.
        zip_t* archive = zip_open(out.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!archive) throw std::runtime_error("zip_open failed");
        for (int i = 0; i < bodies.size(); ++i) {
            // The last argument, 0, leaves the bytes owned by bodies. libzip does not copy them
            // and reads them only while zip_close writes the archive, so bodies must stay
            // unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, bodies[i].constData(), zip_uint64_t(bodies[i].size()), 0);
            const QByteArray name = QStringLiteral("report-%1.pdf").arg(i).toUtf8();
            // A successful zip_file_add takes over the source. After a failure it still belongs to
            // the caller, so it is freed here before the archive is discarded unwritten.
            if (!source || zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
                if (source) zip_source_free(source);
                zip_discard(archive);
                throw std::runtime_error("zip_file_add failed");
            }
        }
        if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    }
    QStringList folders() const { return {tmp_.path(), chat_.home.path()}; }

private:
    // The order matters: chat_ is constructed from fake_, so fake_ has to be declared first and is
    // destroyed after it.
    testsupport::FakeChatService fake_;
    benchsupport::ChatBenchScope chat_;
    testsupport::TempDir tmp_;
    QList<QString> paths_;
    QList<Message> batch_;
    QNetworkAccessManager network_;
    QString failure_;
};

// The application object has to exist before the scene, whose members include a network manager.
ForwardBenchScene& forwardBenchScene()
{
    benchsupport::ensureApp();
    return benchsupport::sceneKeptUntilExit<ForwardBenchScene>();
}

// Carries the baseline's mean from one benchmark to the next, in milliseconds per run. It stays 0
// until the baseline has run, and BM_ForwardPackedBatch then leaves its ratio out.
double& forwardBenchBaselineMs()
{
    static double ms = 0;
    return ms;
}

void BM_ForwardBareDownloadsAndZip(benchmark::State& state)
{
    ForwardBenchScene& scene = forwardBenchScene();
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        try {
            scene.bareDownloadsAndZip();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        totalMs += t.nsecsElapsed() / 1e6;
    }
    // The library may call this function several times while it looks for an iteration count; each
    // call overwrites the mean, so the last one stays. The max with 1 avoids a division by zero.
    forwardBenchBaselineMs() = totalMs / double(std::max<int64_t>(1, state.iterations()));
    state.counters["files"] = kForwardBenchFiles;
    state.counters["file_kib"] = forwardBenchFileBytes() / 1024;
}
BENCHMARK(BM_ForwardBareDownloadsAndZip)->Unit(benchmark::kMillisecond);

// Has to be registered after the baseline, because benchmarks run in the order of registration and
// the ratio needs the stored mean. 900 ms over 3 iterations is a mean of 300 ms; against a
// baseline of 200 ms the ratio is 1.5.
void BM_ForwardPackedBatch(benchmark::State& state)
{
    ForwardBenchScene& scene = forwardBenchScene();
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        try {
            scene.forward();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        totalMs += t.nsecsElapsed() / 1e6;
    }
    const double ms = totalMs / double(std::max<int64_t>(1, state.iterations()));
    if (forwardBenchBaselineMs() > 0) state.counters["ratio"] = ms / forwardBenchBaselineMs();
}
BENCHMARK(BM_ForwardPackedBatch)->Unit(benchmark::kMillisecond);

} // namespace
