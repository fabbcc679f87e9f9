#pragma once
// Decides from the readable length and a few HTML signs whether a read page is the page
// itself, an empty script shell or a sign-in wall.

#include <QString>
#include <QUrl>

#include <optional>

enum class PageVerdict { ok, emptyShell, loginWall };

PageVerdict judgePage(int contentLength, const QUrl& finalUri, const QString& html, const QUrl& requestedUri,
                      std::optional<int> status = std::nullopt, bool plainText = false);
