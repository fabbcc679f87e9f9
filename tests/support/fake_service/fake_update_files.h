#pragma once
// Files served the way a download host serves them, for the update tests: HEAD with the length,
// "accept-ranges" and an entity tag, byte ranges answered 206, and the misbehaviours to test
// against (a 200 to a range, an entity tag that changes, a wrong content-range, connections
// dropped mid-stream, slow answers).
//
//   auto file = std::make_shared<FakeServedFile>();
//   file->bytes = QByteArray(20'000'000, 'x');
//   serveFile(fake, "/downloads/halvorn.zip", file);

#include "tests/support/fake_service/fake_chat_service.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>

namespace testsupport {

struct FakeServedFile {
    QByteArray bytes;
    QByteArray etag = "\"build-1\"";
    bool sendLength = true;       // "content-length" on HEAD
    bool acceptRanges = true;     // "accept-ranges: bytes"
    bool sendEtag = true;
    bool whole200ToRanges = false; // a range request gets the whole file with 200
    QByteArray etagOnGets;        // set: range answers carry this tag instead
    int64_t contentRangeShift = 0; // added to the start a range answer names
    int dropsPerRange = 0;        // the first n answers of one range break off mid-stream
    int64_t dropRangeStart = 0;   // that range's first byte
    int64_t plainBodyLimit = -1;  // a plain GET sends at most so many bytes, then closes
    int64_t delayMs = 0;          // on the clock in force
    std::map<int64_t, int> attemptsByStart; // range start -> GETs seen
};

// Serves the file at a path of the service's origin (GET and HEAD).
void serveFile(FakeChatService& fake, const QString& path, std::shared_ptr<FakeServedFile> file);

} // namespace testsupport
