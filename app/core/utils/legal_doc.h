#pragma once
// Addresses of the legal documents on the service's public site.
//
//   QDesktopServices::openUrl(QUrl(legalDocUrl(LegalDoc::privacy, locale.language, locale.script)));

#include <QString>

#include <optional>

enum class LegalDoc { terms, agentTerms, privacy };

// The public site's origin: the default of the web-origin setting.
inline constexpr const char* kDefaultLegalWebOrigin = "https://halvorn.app";

// The web-origin setting of the operator's pages (legal documents, the report page):
// HALVORN_LEGAL_ORIGIN at run time, else the public site.
QString legalWebOrigin();

// origin + language segment ("/zh-tw", "/zh", "/ja", "/es", "/ko" or none) + "/halvorn/legal/"
// + the document's path word. Callers pass the active locale's canonical codes.
QString legalDocUrl(LegalDoc doc, const QString& languageCode, const std::optional<QString>& scriptCode,
                    const QString& webOrigin = QString::fromLatin1(kDefaultLegalWebOrigin));
