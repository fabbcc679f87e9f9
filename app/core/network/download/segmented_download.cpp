/*
 * Probes a URL with HEAD and, if the server offers a length, byte ranges and an entity tag,
 * fetches the planned ranges concurrently into one pre-sized file. downloadSegmented runs the
 * sequence: probe, plan, create the file, start a trackSegment per range, wait for the last to
 * stop, settle the outcome. trackSegment wraps runSegment, which retries segmentAttempt, where an
 * answer is checked and written. The segments share one SegmentedRun, whose own cancel token lets
 * one failure stop the rest. downloadToPath uses none of that state and streams a single response.
 */
#include "app/core/network/download/segmented_download.h"

#include "platform/async/completer.h"
#include "platform/http/http_client.h"
#include "platform/time/clock.h"

#include <QFile>
#include <QRegularExpression>

#include <exception>
#include <memory>

namespace {

HttpClientOptions downloadClientOptions()
{
    HttpClientOptions o;
    o.connectTimeoutMs = kDownloadConnectTimeoutMs;
    o.receiveTimeoutMs = kDownloadReceiveTimeoutMs;
    return o;
}

bool isCancelError(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const HttpError& h) {
        return h.kind() == HttpErrorKind::cancel;
    } catch (...) {
        return false;
    }
}

// Failures of the connection itself, worth another attempt.
bool isTransportError(const HttpError& e)
{
    switch (e.kind()) {
    case HttpErrorKind::connectTimeout:
    case HttpErrorKind::sendTimeout:
    case HttpErrorKind::receiveTimeout:
    case HttpErrorKind::connectionError:
        return true;
    case HttpErrorKind::unknown:
        // An error of unknown kind is retried just when it reports a socket fault.
        return e.isSocketError();
    default:
        return false;
    }
}

// State shared by the segments of one download. The coroutines take the shared_ptr by value, so it
// lives until the last of them ends. segments and received run in parallel by index, and a segment
// writes only its own slot of received.
struct SegmentedRun {
    QString url;
    QString path;
    int64_t total = 0;
    QByteArray etag;
    std::vector<DownloadSegment> segments;
    std::vector<int64_t> received;
    // Separate from the caller's token, so stopping the segments after a failure does not cancel
    // anything else the caller runs under its token.
    HttpCancelToken own;
    std::exception_ptr stopFailure; // the failure that stopped every segment
    std::exception_ptr firstError;  // the first error any segment ended with
    DownloadProgress progress;
    HttpClient client{downloadClientOptions()};
    int running = 0;
    Completer<void> allStopped;

    void report() const
    {
        int64_t sum = 0;
        for (int64_t r : received) sum += r;
        if (progress) progress(sum, total);
    }

    void stopAll(std::exception_ptr failure)
    {
        // The first failure is kept. It is recorded before the cancel because the cancel makes the
        // other segments end with errors of their own, which must not hide the cause.
        if (!stopFailure) stopFailure = failure;
        if (!own.isCancelled()) own.cancel();
    }
};

Task<void> segmentAttempt(std::shared_ptr<SegmentedRun> run, std::size_t index)
{
    const DownloadSegment seg = run->segments[index];
    // Both ends are inclusive, hence the + 1: 0 to 99 is 100 bytes.
    const int64_t expected = seg.end - seg.start + 1;
    // A retry fetches the whole range again, so its earlier bytes are taken out of the sum first;
    // the reported progress can therefore go down.
    run->received[index] = 0;
    run->report();

    HttpRequestOptions request = HttpRequestOptions::get(run->url);
    request.headers.set("range", "bytes=" + QByteArray::number(seg.start) + '-' + QByteArray::number(seg.end));
    request.cancelToken = run->own;
    // Lets a status such as 200 or 416 reach the check below and become a SegmentedDownloadError,
    // which stops the download without a retry.
    request.acceptAnyStatus = true;
    std::unique_ptr<HttpResponseStream> stream = co_await run->client.openStream(request);

    // A 200 would carry the file from byte 0, which must not be written at this segment's offset.
    if (stream->status() != 206) {
        stream->cancel();
        throw SegmentedDownloadError("segment answered " + std::to_string(stream->status()) + ", not 206");
    }
    std::optional<QByteArray> etag;
    if (stream->headers().contains("etag")) etag = stream->headers().value("etag");
    // A different tag means the URL now serves other content, and mixing ranges of two versions
    // would corrupt the file.
    if (!etagStillValid(run->etag, etag)) {
        stream->cancel();
        throw SegmentedDownloadError("etag changed mid-download (alias repointed)");
    }
    std::optional<QByteArray> range;
    if (stream->headers().contains("content-range")) range = stream->headers().value("content-range");
    const std::optional<int64_t> at = parseContentRangeStart(range);
    // An empty optional differs from any number, so a missing or unreadable header is refused as
    // well.
    if (at != seg.start) {
        stream->cancel();
        throw SegmentedDownloadError("content-range starts at " + (at ? std::to_string(*at) : std::string("none")) +
                                     ", asked for " + std::to_string(seg.start));
    }

    // Every range goes to its own offset of the pre-sized file: no truncation, no appending.
    QFile file(run->path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(seg.start)) {
        stream->cancel();
        throw std::runtime_error("cannot open the download file: " + file.errorString().toStdString());
    }
    int64_t written = 0;
    while (std::optional<QByteArray> chunk = co_await stream->next()) {
        // Bytes past the range would overwrite the next one.
        const int64_t take = std::min<int64_t>(chunk->size(), expected - written);
        // None of an overlong chunk is written. The error type makes runSegment try the range
        // again.
        if (take < chunk->size()) {
            stream->cancel();
            file.close();
            throw SegmentShortWriteError("segment sent more than " + std::to_string(expected) + " bytes");
        }
        if (file.write(chunk->constData(), take) != take) {
            stream->cancel();
            file.close();
            throw std::runtime_error("cannot write the download file: " + file.errorString().toStdString());
        }
        written += take;
        run->received[index] += take;
        run->report();
    }
    file.close();
    // A stream can end early without an error, so the count decides whether the range is complete.
    if (written != expected)
        throw SegmentShortWriteError("segment wrote " + std::to_string(written) + " of " + std::to_string(expected));
}

// Repeats segmentAttempt up to kSegmentAttempts times. Connection failures and wrong byte counts
// are retried; a bad answer stops all segments at once; other errors, such as a failed file write,
// pass straight to trackSegment.
Task<void> runSegment(std::shared_ptr<SegmentedRun> run, std::size_t index)
{
    for (int attempt = 1;; ++attempt) {
        // The failure is carried out of the handler because co_await is not allowed inside a catch
        // block.
        std::exception_ptr retryable;
        try {
            co_await segmentAttempt(run, index);
            co_return;
        } catch (const HttpError& e) {
            if (e.kind() == HttpErrorKind::cancel || !isTransportError(e)) throw;
            retryable = std::current_exception();
        } catch (const SegmentedDownloadError&) {
            run->stopAll(std::current_exception());
            throw;
        } catch (const SegmentShortWriteError&) {
            retryable = std::current_exception();
        }
        if (attempt >= kSegmentAttempts) {
            run->stopAll(retryable);
            std::rethrow_exception(retryable);
        }
        // With three attempts the waits are 500 ms after the first and 1,000 ms after the second;
        // the third failure is thrown above.
        co_await delay(attempt == 1 ? 500 : 1'000);
    }
}

// Runs one segment to its end and notes its error; the last one to stop completes the wait.
Task<void> trackSegment(std::shared_ptr<SegmentedRun> run, std::size_t index)
{
    // Nothing may escape from here: downloadSegmented does not await this task, and an exception
    // that skipped the countdown below would leave it waiting forever.
    try {
        co_await runSegment(run, index);
    } catch (...) {
        if (!run->firstError) run->firstError = std::current_exception();
        // Nothing more is worth writing once the download has failed.
        if (!run->own.isCancelled()) run->own.cancel();
    }
    if (--run->running == 0) run->allStopped.complete();
}

} // namespace

std::vector<DownloadSegment> planSegments(int64_t total)
{
    if (total < 1) return {};
    // Whole units decide the count: 3 MiB gives 0, raised to 1; 10 MiB gives 2; 40 MiB gives 10,
    // lowered to 4.
    const int64_t count = std::clamp<int64_t>(total / kSegmentSizeUnit, 1, kMaxSegments);
    if (count == 1) return {{0, total - 1}};
    const int64_t size = total / count;
    std::vector<DownloadSegment> out;
    // The last segment takes the remainder of the division. For 8,388,609 bytes, count is 2 and
    // size 4,194,304, giving 0 to 4,194,303 and 4,194,304 to 8,388,608, one byte more.
    for (int64_t i = 0; i < count; ++i) out.push_back({size * i, i == count - 1 ? total - 1 : size * (i + 1) - 1});
    return out;
}

std::optional<int64_t> parseContentRangeStart(const std::optional<QByteArray>& value)
{
    if (!value) return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-\\d+/"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(*value));
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong start = m.captured(1).toLongLong(&ok);
    // Digits too large for 64 bits match the pattern but fail the conversion, and count as no
    // position.
    if (!ok) return std::nullopt;
    return start;
}

bool etagStillValid(const QByteArray& first, const std::optional<QByteArray>& seen)
{
    return seen.has_value() && *seen == first;
}

Task<bool> downloadSegmented(QString url, QString path, std::optional<HttpCancelToken> cancel,
                             DownloadProgress progress)
{
    auto run = std::make_shared<SegmentedRun>();
    run->url = url;
    run->path = path;
    run->progress = std::move(progress);

    HttpRequestOptions head = HttpRequestOptions::get(url);
    head.method = "HEAD";
    head.cancelToken = cancel;
    const HttpClientResponse probe = co_await run->client.send(head);
    bool ok = false;
    const qlonglong length = probe.headers.value("content-length").trimmed().toLongLong(&ok);
    run->total = ok ? length : 0;
    run->etag = probe.headers.value("etag");
    // These refusals come before the file is touched, so the caller can fall back to
    // downloadToPath with the path as it was.
    if (run->total <= 0 || probe.headers.value("accept-ranges") != "bytes" || !probe.headers.contains("etag"))
        co_return false;
    run->segments = planSegments(run->total);
    if (run->segments.size() < 2) co_return false;

    {
        QFile file(path);
        // The full size is set up front so that segments can seek to their offsets in whatever
        // order they arrive. The scope closes this handle before they open their own.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(run->total))
            throw std::runtime_error("cannot create the download file: " + file.errorString().toStdString());
    }

    int listener = 0;
    if (cancel) {
        // The listener holds the run weakly, so a long-lived caller token does not keep a finished
        // download alive.
        listener = cancel->onCancel([weak = std::weak_ptr<SegmentedRun>(run)] {
            if (auto r = weak.lock(); r && !r->own.isCancelled()) r->own.cancel();
        });
    }
    run->received.assign(run->segments.size(), 0);
    // The full count is set before the first start. Counting up inside the loop would let a
    // segment that ended at once bring it to zero and complete the wait early.
    run->running = static_cast<int>(run->segments.size());
    for (std::size_t i = 0; i < run->segments.size(); ++i) trackSegment(run, i);
    co_await run->allStopped.future();
    if (cancel) cancel->removeListener(listener);

    if (!run->firstError) co_return true;
    // Every segment has stopped, so nothing writes into or recreates the file after this.
    QFile::remove(path);
    // A cancel error is ambiguous: it may come from the caller or from stopAll. A real error is
    // thrown as it is, and a caller's cancel stays a cancel; otherwise stopFailure holds the
    // cause, since a cancelled neighbour may have reported first.
    if (!isCancelError(run->firstError)) std::rethrow_exception(run->firstError);
    if (cancel && cancel->isCancelled()) std::rethrow_exception(run->firstError);
    std::rethrow_exception(run->stopFailure ? run->stopFailure : run->firstError);
}

Task<void> downloadToPath(QString url, QString path, DownloadProgress progress,
                          std::optional<HttpCancelToken> cancel)
{
    HttpClient client(downloadClientOptions());
    HttpRequestOptions request = HttpRequestOptions::get(url);
    request.cancelToken = cancel;
    std::unique_ptr<HttpResponseStream> stream = co_await client.openStream(request);
    bool ok = false;
    const qlonglong length = stream->headers().value("content-length").trimmed().toLongLong(&ok);
    // Zero tells the progress callback that the length is unknown.
    const int64_t total = ok && length > 0 ? length : 0;

    QFile file(path);
    // The file is truncated after the response has opened, so a request that throws before that
    // leaves an existing file alone.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        stream->cancel();
        throw std::runtime_error("cannot create the download file: " + file.errorString().toStdString());
    }
    int64_t received = 0;
    if (progress) progress(0, total);
    while (std::optional<QByteArray> chunk = co_await stream->next()) {
        if (file.write(*chunk) != chunk->size()) {
            stream->cancel();
            throw std::runtime_error("cannot write the download file: " + file.errorString().toStdString());
        }
        received += chunk->size();
        if (progress) progress(received, total);
    }
}
