#pragma once
// Reads a multipart/form-data body into its parts, so tests can look at what an upload sent.
//
//   auto parts = parseMultipart(req.headers.value("Content-Type"), req.body);
//   parts->at(0).name == "file"; parts->at(0).filename == "a.png"; parts->at(0).bytes == png;

#include "platform/http_server/http_headers.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace testsupport {

struct MultipartPart {
    QByteArray name;         // "name" of Content-Disposition
    QByteArray filename;     // "filename" of Content-Disposition, empty when none
    QByteArray contentType;  // the part's Content-Type, empty when none
    HttpHeaders headers;
    QByteArray bytes;
};

// nullopt when the content type is not multipart with a boundary or the body does not follow it.
std::optional<QList<MultipartPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body);

// The value of one parameter of a header value such as `form-data; name="file"`.
QByteArray headerParameter(const QByteArray& headerValue, const QByteArray& parameter);

} // namespace testsupport
