#pragma once
// What a request for a mini app's page or icon carries: the session cookie only over https, only
// to a mini-app host the user has opened, with the token read from the secure store.
//
//   HttpHeaders h = zandelAuthHeaders(url, co_await storedAccessToken(*secure), opened);

#include "platform/async/task.h"
#include "platform/http_server/http_headers.h"
#include "platform/secure_store/secure_store.h"

#include <QSet>
#include <QString>

#include <optional>

// One "Cookie: access_token=..." for https mini-app addresses (isZandelUrl) of an opened host;
// else none.
HttpHeaders zandelAuthHeaders(const QString& url, const std::optional<QString>& token, const QSet<QString>& openedHosts);
// The signed-in user's access token from the secure store (never the preference file);
// nothing on any failure. The last value read is kept for views whose own read is pending.
Task<std::optional<QString>> storedAccessToken(SecureStore& store);
std::optional<QString> lastStoredAccessToken();
