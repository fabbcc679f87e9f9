#pragma once
// Finds the harness launcher that npm's package runner cached: the newest cached copy of the
// "@deepseek-ai/dsh" package that has its launcher in place.

#include <QMap>
#include <QString>

#include <optional>

// npm's "_npx" folder: under $npm_config_cache when set, else ~/.npm; none without either.
std::optional<QString> npxCacheRoot(const QMap<QString, QString>& environment);

// The launcher ("node_modules/.bin/dsh") of the cached copy modified last; the first found on
// equal times; none when no copy qualifies.
std::optional<QString> npxCachedBinary(const QString& cacheRoot);
