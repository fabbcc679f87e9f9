#pragma once
// Recognising links to mini apps: hosts under ".apps." plus the service's mini-app domain.

#include <QRegularExpression>
#include <QString>

#include <optional>

// The deployment's mini-app domain (default "halvorn.app"); the host suffix is ".apps." + it.
void setZandelAppDomain(const QString& domain);
QString zandelHostSuffix();

// An http(s) URL, trimmed, whose lower-case host is longer than the suffix and ends with it.
bool isZandelUrl(const QString& text);
// Candidates in a text: "https?://" and the URL characters, case-insensitive.
const QRegularExpression& zandelUrlCandidatePattern();
// The candidate with trailing punctuation (ASCII and full-width) cut off.
QString cutTrailingMarks(QString candidate);
// The first candidate that is a mini-app URL once trailing marks are cut.
std::optional<QString> firstZandelUrl(const QString& text);
// True when the trimmed text is exactly one mini-app URL (a link followed by a full stop is not).
bool isBareZandelLink(const QString& text);
// The lower-case host of the trimmed URL: the key entries, windows and owner lists compare by.
std::optional<QString> zandelHostKey(const QString& url);
// The URL with the query parameter "lang" set to the language tag (path "/" when empty); an
// unparsable URL unchanged. Without a tag the active locale's.
QString zandelUrlWithLang(const QString& url, const QString& languageTag = {});
