// The device-channel settings editor: rejected lines listed 1-based, a save with a bad line
// left stays open with the strip updated, and a scope the channel no longer runs writes
// nothing and is not reported saved.
#include "app/features/local_agents/presentation/channel_settings_editor.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "tests/support/run_task.h"

using testsupport::runTask;

namespace {

// Replaces the channel port's settings callbacks with in-memory ones, so a test can open the page,
// save through it and compare what reached `written` with what the page shows.
class ChannelSettingsTest : public LocalAgentsTabFixture {
protected:
    ChannelSettingsTest()
    {
        channelPort.renderSettings = [](QString) { return QStringLiteral("- remote-prompts: on\n- report-interval: soon\n"); };
        channelPort.settingsIssues = [](QString text) {
            QList<QPair<int, QString>> issues;
            const QStringList lines = text.split('\n');
            for (int i = 0; i < lines.size(); ++i)
                if (lines[i].contains("soon") || lines[i].contains("??")) issues.append({i, lines[i]});
            return issues;
        };
        // Text is recorded for the scope "live"; another scope gets false and leaves `written`
        // untouched.
        channelPort.saveSettings = [this](QString scopeName, QString text) -> Task<bool> {
            if (scopeName != "live") co_return false;
            written.append(text);
            co_return true;
        };
    }
    QStringList written;
};

} // namespace

TEST_F(ChannelSettingsTest, BadLinesAreListedAndASaveWithOneLeftStaysOpen)
{
    auto* page = new ChannelSettingsEditorPage(*scope, "live");
    host(page);
    ASSERT_EQ(page->issueLines().size(), 1);
    EXPECT_TRUE(page->issueLines()[0].startsWith("Line 2 ")) << page->issueLines()[0].toStdString();
    // The new text has bad lines at indexes 1 and 2, so the strip grows from one entry to two.
    runTask(page->save("- remote-prompts: on\n- pipe-max: ??\n- report-interval: soon\n"));
    EXPECT_EQ(written.size(), 1) << "rejected lines do not block the save";
    EXPECT_EQ(page->issueLines().size(), 2);
    EXPECT_EQ(snackText(), "Saved");
}

TEST_F(ChannelSettingsTest, AScopeTheChannelNoLongerRunsSavesNothingAndIsNotReportedSaved)
{
    auto* page = new ChannelSettingsEditorPage(*scope, "gone");
    host(page);
    // The port's false comes out of save() as an exception, so the "Saved" snack is not reached.
    EXPECT_THROW(runTask(page->save("- remote-prompts: off\n")), std::runtime_error);
    EXPECT_TRUE(written.isEmpty());
    EXPECT_NE(snackText(), "Saved");
}
