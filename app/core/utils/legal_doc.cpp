#include "app/core/utils/legal_doc.h"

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
    if (languageCode == "zh") return scriptCode == QString("Hant") ? "/zh-tw" : "/zh";
    if (languageCode == "ja" || languageCode == "es" || languageCode == "ko") return "/" + languageCode;
    return "";
}

} // namespace

QString legalDocUrl(LegalDoc doc, const QString& languageCode, const std::optional<QString>& scriptCode,
                    const QString& webOrigin)
{
    return webOrigin + languageSegment(languageCode, scriptCode) + "/halvorn/legal/" + pathWord(doc);
}
