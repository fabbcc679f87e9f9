/*
 * Parses multipart parts once, on construction, while JSON and query values are decoded anew on
 * each call; a body that can't be parsed leaves the parts empty instead of raising an error.
 */
#include "tests/support/fake_service/recorded_request.h"

namespace testsupport {

RecordedRequest::RecordedRequest(HttpRequest request) : HttpRequest(std::move(request))
{
    if (auto p = parseMultipart(headers.value("Content-Type"), body)) parts = *p;
}

Json RecordedRequest::json() const
{
    return json::tryParse(body.toStdString()).value_or(Json());
}

QString RecordedRequest::queryValue(const QString& key) const
{
    return queryItems().queryItemValue(key, QUrl::FullyDecoded);
}

const MultipartPart* RecordedRequest::part(const QByteArray& name) const
{
    for (const MultipartPart& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

} // namespace testsupport
