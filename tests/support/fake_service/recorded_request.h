#pragma once
// A request the fake chat service received, kept for the test to inspect.
//
//   const RecordedRequest& r = fake.lastRequest("POST", "/v1/messages");
//   r.headers.value("Authorization");   r.json()["text"];   r.queryValue("limit");
//   r.part("file")->filename;

#include "platform/http_server/http_request.h"
#include "platform/json/json.h"
#include "tests/support/fake_service/multipart.h"

#include <QList>
#include <QString>

namespace testsupport {

struct RecordedRequest : HttpRequest {
    QList<MultipartPart> parts;   // filled for multipart bodies

    explicit RecordedRequest(HttpRequest request);
    RecordedRequest() = default;

    // The body as JSON; null when the body is empty or not JSON.
    Json json() const;
    // A decoded query value; empty when absent.
    QString queryValue(const QString& key) const;
    const MultipartPart* part(const QByteArray& name) const;
};

} // namespace testsupport
