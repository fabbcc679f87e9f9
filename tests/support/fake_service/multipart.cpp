/*
 * Splits a multipart body into parts by searching for the boundary that the content type names.
 * The header parser serves twice: first for that boundary, then for the name and filename in each
 * part's Content-Disposition. Parsing is all or nothing: a break in the framing gives nullopt,
 * even when earlier parts were read.
 */
#include "tests/support/fake_service/multipart.h"

namespace testsupport {

QByteArray headerParameter(const QByteArray& headerValue, const QByteArray& parameter)
{
    // Walks "; key=value" pairs; values may be quoted with backslash escapes.
    qsizetype i = headerValue.indexOf(';');
    while (i >= 0 && i < headerValue.size()) {
        ++i;
        while (i < headerValue.size() && headerValue[i] == ' ') ++i;
        const qsizetype eq = headerValue.indexOf('=', i);
        // A piece without "=" ends the whole search, not just this pair.
        if (eq < 0) return {};
        const QByteArray key = headerValue.mid(i, eq - i).trimmed();
        QByteArray value;
        i = eq + 1;
        if (i < headerValue.size() && headerValue[i] == '"') {
            for (++i; i < headerValue.size() && headerValue[i] != '"'; ++i) {
                if (headerValue[i] == '\\' && i + 1 < headerValue.size()) ++i;
                value += headerValue[i];
            }
            // Both branches leave i on the next ";" or at -1, which ends the loop.
            i = headerValue.indexOf(';', i);
        } else {
            const qsizetype end = headerValue.indexOf(';', i);
            value = headerValue.mid(i, end < 0 ? -1 : end - i).trimmed();
            i = end;
        }
        if (key.compare(parameter, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

std::optional<QList<MultipartPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/")) return std::nullopt;
    const QByteArray boundary = headerParameter(contentType, "boundary");
    if (boundary.isEmpty()) return std::nullopt;
    const QByteArray delimiter = "--" + boundary;

    QList<MultipartPart> parts;
    // Anything before the first delimiter is skipped.
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0) return std::nullopt;
    for (;;) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--") return parts; // the closing delimiter
        if (body.mid(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
        // A part without header lines starts with the blank line at once.
        const qsizetype headEnd = body.mid(pos, 2) == "\r\n" ? pos - 2 : body.indexOf("\r\n\r\n", pos);
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        // A blank line found beyond the next delimiter belongs to a later part, so this one has no
        // proper head.
        if (headEnd < 0 || next < 0 || headEnd > next) return std::nullopt;

        MultipartPart part;
        const QByteArray head = headEnd > pos ? body.mid(pos, headEnd - pos) : QByteArray();
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) part.headers.add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        const QByteArray disposition = part.headers.value("Content-Disposition");
        part.name = headerParameter(disposition, "name");
        part.filename = headerParameter(disposition, "filename");
        part.contentType = part.headers.value("Content-Type");
        // Content starts four bytes after headEnd. Without headers, a blank line at pos 100 gives
        // headEnd 98, so the content starts at 102.
        part.bytes = body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        // Steps over the line break, so that pos is on the delimiter again, as the loop expects.
        pos = next + 2;
    }
}

} // namespace testsupport
