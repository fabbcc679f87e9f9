/*
 * Builds the answers that handlers return and that the connection later writes out. The factories
 * fill in status, headers and either body or producer, and the with methods then adjust a
 * temporary in a chain. Nothing is sent or checked here; an empty reason is replaced by the
 * standard phrase when the head is written.
 */
#include "platform/http_server/http_response.h"

HttpResponse HttpResponse::empty(int status)
{
    HttpResponse r;
    r.status = status;
    return r;
}

HttpResponse HttpResponse::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    HttpResponse r;
    r.status = status;
    r.headers.set("Content-Type", contentType);
    r.body = body;
    return r;
}

HttpResponse HttpResponse::json(int status, const QByteArray& body)
{
    return text(status, body, "application/json; charset=utf-8");
}

HttpResponse HttpResponse::streamed(int status, const QByteArray& contentType, HttpStreamProducer producer)
{
    HttpResponse r;
    r.status = status;
    r.headers.set("Content-Type", contentType);
    // A prefix test, so "text/event-stream; charset=utf-8" counts as well; no-cache keeps caches
    // from reusing an event stream without asking the server.
    if (contentType.startsWith("text/event-stream")) r.headers.set("Cache-Control", "no-cache");
    r.stream = std::move(producer);
    return r;
}

HttpResponse HttpResponse::dropped()
{
    HttpResponse r;
    r.dropConnection = true;
    return r;
}

HttpResponse HttpResponse::withHeader(const QByteArray& name, const QByteArray& value) &&
{
    // Adds without replacing: giving "Content-Type" to a text answer leaves two such fields, the
    // factory's first.
    headers.add(name, value);
    return std::move(*this);
}

HttpResponse HttpResponse::withReason(const QByteArray& phrase) &&
{
    reason = phrase;
    // The && makes this callable on temporaries or moved values only, so the body is moved along
    // the chain and not copied.
    return std::move(*this);
}

QByteArray HttpResponse::standardReason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // The status line still gets a phrase for an unlisted code, so 299 goes out as "299 Unknown"
    // unless the handler set a reason.
    default: return "Unknown";
    }
}
