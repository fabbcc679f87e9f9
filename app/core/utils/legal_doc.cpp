/*
 * Builds a document's address by plain joining. Each part after the origin brings its own leading
 * slash, so the origin must not end in one. The environment setting takes effect only when the
 * result of legalWebOrigin() is passed in as the origin.
 */
#include "app/core/utils/legal_doc.h"

#include <QtGlobal>

namespace {

QString pathWord(LegalDoc doc)
{
    switch (doc) {
    case LegalDoc::terms:
        return "terms";
    case LegalDoc::agentTerms:
        return "agent-terms";
    case LegalDoc::privacy:
        return "privacy";
    }
    return "terms";
}

QString languageSegment(const QString& languageCode, const std::optional<QString>& scriptCode)
{
    // A missing script compares unequal to "Hant", so it gives "/zh".
    if (languageCode == "zh") return scriptCode == QString("Hant") ? "/zh-tw" : "/zh";
    if (languageCode == "ja" || languageCode == "es" || languageCode == "ko") return "/" + languageCode;
    return "";
}

} // namespace

QString legalWebOrigin()
{
    const QString configured = qEnvironmentVariable("HALVORN_LEGAL_ORIGIN");
    return configured.isEmpty() ? QString::fromLatin1(kDefaultLegalWebOrigin) : configured;
}

QString legalDocUrl(LegalDoc doc, const QString& languageCode, const std::optional<QString>& scriptCode,
                    const QString& webOrigin)
{
    return webOrigin + languageSegment(languageCode, scriptCode) + "/halvorn/legal/" + pathWord(doc);
}
