/*
 * Answers HEAD and GET for one in-memory file, bending the answers by the switches in
 * FakeServedFile. A GET has its Range header parsed first; without a usable range it gets the
 * whole file, otherwise a 206 slice. The handlers share the file object with the test, which can
 * change fields or read attemptsByStart between requests.
 */
#include "tests/support/fake_service/fake_update_files.h"

#include <QRegularExpression>

namespace testsupport {

namespace {

// Both ends are inclusive, as in the HTTP header: start 0 with end 99 is one hundred bytes.
struct RequestedFileRange {
    int64_t start = 0;
    int64_t end = 0;
};

std::optional<RequestedFileRange> requestedFileRange(const RecordedRequest& r, int64_t size)
{
    // Just the closed form bytes=a-b matches; open-ended, suffix and multiple ranges give nullopt
    // and so the whole file.
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d+)-(\\d+)$"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(r.headers.value("range")));
    if (!m.hasMatch()) return std::nullopt;
    RequestedFileRange range{m.captured(1).toLongLong(), m.captured(2).toLongLong()};
    // An end past the file is not clamped: for 100 bytes, bytes=0-99 is accepted and bytes=0-100
    // is not.
    if (range.start > range.end || range.end >= size) return std::nullopt;
    return range;
}

// The whole of `full` announced, only `sent` bytes written, then the connection closed.
FakeResponse brokenOffAnswer(int status, const QByteArray& sent, int64_t full)
{
    FakeResponse out;
    out.http = HttpResponse::text(status, sent, "application/octet-stream")
                   .withHeader("Content-Length", QByteArray::number(full))
                   .withHeader("Connection", "close");
    return out;
}

FakeResponse servedFileAnswer(const FakeServedFile& file, const RecordedRequest& r, bool head)
{
    const int64_t size = file.bytes.size();
    FakeResponse out;
    if (head) {
        out.http = HttpResponse::empty(200);
        if (file.sendLength) out.http.headers.set("Content-Length", QByteArray::number(size));
        else out.http.headers.set("Content-Length", "0");
        if (file.acceptRanges) out.http.headers.set("Accept-Ranges", "bytes");
        if (file.sendEtag) out.http.headers.set("ETag", file.etag);
        return out;
    }
    const std::optional<RequestedFileRange> range = requestedFileRange(r, size);
    if (!range || file.whole200ToRanges) {
        if (file.plainBodyLimit >= 0 && file.plainBodyLimit < size)
            return brokenOffAnswer(200, file.bytes.left(file.plainBodyLimit), size);
        out.http = HttpResponse::text(200, file.bytes, "application/octet-stream");
        if (file.sendEtag) out.http.headers.set("ETag", file.etag);
        return out;
    }
    // The +1 comes from the inclusive end: bytes=10-19 yields 10 bytes.
    const QByteArray part = file.bytes.mid(range->start, range->end - range->start + 1);
    // Counted before the drop test, so with dropsPerRange 2 the first two GETs of that start break
    // off and the third goes through.
    const_cast<FakeServedFile&>(file).attemptsByStart[range->start]++;
    if (range->start == file.dropRangeStart && file.attemptsByStart.at(range->start) <= file.dropsPerRange)
        out = brokenOffAnswer(206, part.left(part.size() / 2), part.size());
    else
        out.http = HttpResponse::text(206, part, "application/octet-stream");
    out.http.headers.set("ETag", file.etagOnGets.isEmpty() ? file.etag : file.etagOnGets);
    out.http.headers.set("Content-Range", "bytes " + QByteArray::number(range->start + file.contentRangeShift) + '-' +
                                              QByteArray::number(range->end) + '/' + QByteArray::number(size));
    return out;
}

} // namespace

void serveFile(FakeChatService& fake, const QString& path, std::shared_ptr<FakeServedFile> file)
{
    // The captured shared_ptr keeps the file alive for as long as the handler exists.
    fake.route("HEAD", path).handle([file](const RecordedRequest& r) {
        return std::move(servedFileAnswer(*file, r, true)).after(file->delayMs);
    });
    fake.route("GET", path).handle([file](const RecordedRequest& r) {
        return std::move(servedFileAnswer(*file, r, false)).after(file->delayMs);
    });
}

} // namespace testsupport
