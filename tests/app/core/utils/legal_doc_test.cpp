/*
 * Pins the web address of each legal document: origin, optional language segment, fixed path, then
 * the document's word. In these rows English and French get no segment, and the script changes the
 * result only for zh, where Hant gives zh-tw.
 */
#include "app/core/utils/legal_doc.h"

#include "tests/app/core/utils/qt_print_fixture.h"

#include <gtest/gtest.h>

#include <vector>

TEST(LegalDocUrl, LanguageSegmentAndPathWord)
{
    // The expected texts start from the same constant, so a new default origin does not break the
    // rows.
    const QString origin = kDefaultLegalWebOrigin;
    struct Case {
        LegalDoc doc;
        QString language;
        std::optional<QString> script;
        QString expected;
    };
    const std::vector<Case> cases{
        {LegalDoc::agentTerms, "zh", "Hant", origin + "/zh-tw/halvorn/legal/agent-terms"},
        {LegalDoc::terms, "zh", std::nullopt, origin + "/zh/halvorn/legal/terms"},
        {LegalDoc::terms, "zh", "Hans", origin + "/zh/halvorn/legal/terms"},
        {LegalDoc::privacy, "ja", std::nullopt, origin + "/ja/halvorn/legal/privacy"},
        {LegalDoc::privacy, "es", std::nullopt, origin + "/es/halvorn/legal/privacy"},
        {LegalDoc::privacy, "ko", std::nullopt, origin + "/ko/halvorn/legal/privacy"},
        {LegalDoc::privacy, "en", std::nullopt, origin + "/halvorn/legal/privacy"},
        {LegalDoc::terms, "fr", "Latn", origin + "/halvorn/legal/terms"},
        {LegalDoc::agentTerms, "ja", "Hant", origin + "/ja/halvorn/legal/agent-terms"},
    };
    for (const Case& c : cases) EXPECT_EQ(legalDocUrl(c.doc, c.language, c.script), c.expected) << c.expected.toStdString();
}

// The fourth argument replaces the default origin, port included; the language segment and path
// follow as before.
TEST(LegalDocUrl, OriginIsASetting)
{
    EXPECT_EQ(legalDocUrl(LegalDoc::terms, "ko", std::nullopt, "http://127.0.0.1:8080"),
              "http://127.0.0.1:8080/ko/halvorn/legal/terms");
}
