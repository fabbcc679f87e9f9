#pragma once
// The start of one web page over HTTPS only, for link previews and mini-app names: redirects
// followed by hand (each hop must stay on https, at most 5), at most about 256 KiB of body,
// decoded as UTF-8 with bad sequences replaced. Never fails: every problem gives nullopt.
//
//   auto page = co_await fetchCappedHtml("https://example.org/post", token, &client);
//   if (page) parse(page->html, page->uri);

#include "platform/async/task.h"
#include "platform/http/http_client.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

struct CappedHtmlPage {
    QString html;
    QUrl uri;   // the URL that answered, after redirects
};

// Extra headers for one hop's URL (authentication for some hosts, say).
using HopHeaders = std::function<HttpHeaders(const QUrl& hop)>;

inline constexpr qsizetype kCappedHtmlBytes = 262'144;

Task<std::optional<CappedHtmlPage>> fetchCappedHtml(QString url, std::optional<HttpCancelToken> cancelToken = std::nullopt,
                                                    HttpClient* client = nullptr, HopHeaders headersFor = {});
