// The language report: the tag of the choice ("Follow system" as resolved from the system's
// locales, never the word), and a failing service that changes nothing and throws nothing.
#include "app/features/settings_pages/logic/locale_report.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

TEST(LocaleReport, SendsTheChoicesTagAndSwallowsAFailure)
{
    QStringList sent;
    bool fail = false;
    ProviderContainer scope({sendAccountLocaleProvider.overrideWithValue(SendAccountLocale([&](QString tag) -> Task<void> {
        sent << tag;
        if (fail) throw std::runtime_error("503");
        co_return;
    }))});
    runTask(reportLocaleChange(scope, LocalePref::zhHant));
    runTask(reportLocaleChange(scope, LocalePref::system));
    fail = true;
    EXPECT_NO_THROW(runTask(reportLocaleChange(scope, LocalePref::ko)));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0], "zh-Hant");
    EXPECT_EQ(sent[1], effectiveLanguageFor(LocalePref::system, systemLocales()));
    EXPECT_NE(sent[1], "system");
    EXPECT_EQ(sent[2], "ko");
}

} // namespace
