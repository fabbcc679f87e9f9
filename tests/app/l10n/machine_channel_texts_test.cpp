// Machine-channel texts: away-report numbers, the settings file written in each language, and the
// option words an owner may type back.
#include "app/l10n/agent_texts.h"
#include "tests/app/l10n/l10n_fixture.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/machine_channel_texts.h"

#include "tests/app/l10n/qt_print_fixture.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QRegularExpression>

namespace {

// Below 1000 the number is printed as it is, from 1000 to 9999 with one decimal, and from 10000 in
// whole thousands. The form follows the count before rounding, so 9999 becomes "10.0k" while 10000
// becomes "10k". A half rounds up (1250 gives "1.3k"), there is no unit above k, and negative
// counts stay plain.
TEST(MachineChannelNumbers, ShortCountsSwitchToThousandsAbove999)
{
    const struct {
        int64_t count;
        const char* text;
    } cases[] = {
        {0, "0"},          {999, "999"},      {1000, "1.0k"},    {1234, "1.2k"},   {1250, "1.3k"},
        {9949, "9.9k"},    {9999, "10.0k"},   {10000, "10k"},    {12300, "12k"},   {15600, "16k"},
        {999499, "999k"},  {2500000, "2500k"}, {-5, "-5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10n::shortCountText(c.count), QString::fromUtf8(c.text)) << c.count;
}

// Under 60000 ms the result is a dash, because a rate from less than a minute would mislead. After
// that it is output per minute, rounded, then shortened: 91 tokens in two minutes is 45.5 and
// shows "46". No output over a long enough time shows "0", not the dash.
TEST(MachineChannelNumbers, RateNeedsAMinuteAndRoundsToTheNearestToken)
{
    const struct {
        int64_t output;
        int64_t elapsedMs;
        const char* text;
    } cases[] = {
        {2000, 45000, "—"},    {2000, 59999, "—"},   {2000, 60000, "2.0k"}, {12345, 600000, "1.2k"},
        {90, 120000, "45"},    {91, 120000, "46"},   {0, 600000, "0"},      {5000000, 600000, "500k"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10n::tokenRateText(c.output, c.elapsedMs), QString::fromUtf8(c.text)) << c.output << " " << c.elapsedMs;
}

TEST(MachineChannelNumbers, ReportLineKeepsItsShapeInEveryLanguage)
{
    const AppLocalizations& en = l10nFor("en");
    // The duration is given in seconds here (600 reads "10m") but in milliseconds for the rate
    // (600000).
    EXPECT_EQ(en.machineChannelReportLine("api", l10n::askCountdownText(en, 600), 3, l10n::shortCountText(12345),
                                          l10n::tokenRateText(12345, 600000), l10n::shortCountText(45000)),
              QStringLiteral("· api · 10m in · 3 turns · output 12k (~1.2k/min) · context 45k"));
    EXPECT_EQ(en.machineChannelReportHeader(1), "1 sessions running on this computer:");
    for (const char* tag : kTags) {
        const QString line = l10nFor(tag).machineChannelReportLine("N", "E", 7, "O", "R", "C");
        EXPECT_TRUE(line.startsWith(QStringLiteral("· N · "))) << tag;
        // One marker opens the line and four separate its five fields. The rate sits in brackets
        // within the output field and has no marker of its own.
        EXPECT_EQ(line.count(QStringLiteral("· ")), 5) << tag << " " << line.toStdString();
        for (const char* value : {"E", "7", "O", "R", "C"})
            EXPECT_TRUE(line.contains(value)) << tag << " " << value;
        EXPECT_TRUE(l10nFor(tag).machineChannelReportNoStats("N").startsWith(QStringLiteral("· N · "))) << tag;
    }
}

// The setting line as the settings reader matches it: optional bullet, an ASCII key, a colon.
const QRegularExpression kSettingLine(QStringLiteral(R"(^\s*(?:[-*]\s+)?([A-Za-z][A-Za-z0-9-]*)\s*[:：]\s*(.*?)\s*$)"));

// Puts the texts together as a Markdown settings file. Prose and setting lines end up in one list,
// and that lets the test below find prose that the reader would take for a setting.
QString settingsTemplate(const AppLocalizations& l)
{
    QStringList lines{"# " + l.machineChannelSettingsTitle(), "", l.machineChannelSettingsIntro()};
    // The lambda appends to lines by reference, so the order of the calls is the order of the
    // file. Blank lines keep heading, body and settings apart.
    auto section = [&](const QString& heading, const QString& body, const QStringList& settings) {
        lines << "" << "## " + heading << "" << body << "";
        lines += settings;
    };
    section(l.machineChannelSettingsRemoteHeading(),
            l.machineChannelSettingsRemoteBody() + ' ' + l.machineChannelSettingsBoolHint(), {"- remote-prompts: on"});
    section(l.machineChannelInboundTitle(), l.machineChannelInboundDesc() + ' ' + l.machineChannelSettingsBoolHint(),
            {"- owner-messages: on"});
    section(l.machineChannelSettingsIntervalHeading(), l.machineChannelSettingsIntervalBody(),
            {"- report-interval: 30m"});
    section(l.machineChannelSettingsOrchestrationHeading(), l.machineChannelSettingsOrchestrationBody(),
            {"- pipe-create: ask", "- pipe-max: 3", "- remote-session: on"});
    return lines.join('\n') + '\n';
}

TEST(MachineChannelSettingsTexts, TemplateReadsBackAsExactlyItsSixSettings)
{
    const QMap<QString, QString> expected{{"remote-prompts", "on"}, {"owner-messages", "on"},
                                          {"report-interval", "30m"}, {"pipe-create", "ask"},
                                          {"pipe-max", "3"},          {"remote-session", "on"}};
    for (const char* tag : kTags) {
        QMap<QString, QString> seen;
        for (const QString& line : settingsTemplate(l10nFor(tag)).split('\n')) {
            // Headings begin with "#" and cannot match. "- pipe-max: 3" yields the key "pipe-max"
            // and the value "3", but so would a translated line that opens with a single Latin
            // word and a colon, such as "Note: text".
            const QRegularExpressionMatch m = kSettingLine.match(line);
            if (!m.hasMatch())
                continue;
            const QString key = m.captured(1).toLower();
            EXPECT_TRUE(expected.contains(key)) << tag << ": prose read as a setting: " << line.toStdString();
            // This has to come before the store below, which would silently overwrite the first
            // value of a repeated key.
            EXPECT_FALSE(seen.contains(key)) << tag << ": " << key.toStdString() << " twice";
            seen[key] = m.captured(2);
        }
        // Comparing whole maps also catches a setting that is missing or has the wrong value,
        // which the checks inside the loop would not notice.
        EXPECT_EQ(seen, expected) << tag;
    }
}

// The settings are written with these English words, so explanations in other languages must quote
// them untranslated or users would type something else.
TEST(MachineChannelSettingsTexts, SettingWordsStayInEnglish)
{
    for (const char* tag : kTags) {
        const AppLocalizations& l = l10nFor(tag);
        for (const char* word : {"pipe-create", "ask", "allow", "pipe-max", "remote-session"})
            EXPECT_TRUE(l.machineChannelSettingsOrchestrationBody().contains(word)) << tag << " " << word;
        EXPECT_TRUE(l.machineChannelSettingsIntervalBody().contains("15m / 30m / 1h / 2h")) << tag;
        EXPECT_TRUE(l.machineChannelSettingsIntervalBody().contains("off")) << tag;
        EXPECT_TRUE(l.machineChannelSettingsBoolHint().contains("on") && l.machineChannelSettingsBoolHint().contains("off"))
            << tag;
        // The number must appear exactly once, and the wording around it may not contain another
        // 1.
        EXPECT_EQ(l.machineChannelSettingsIssue(1, "x").count('1'), 1) << tag;
    }
}

TEST(MachineChannelSettingsTexts, TypedOptionsSurviveTheReadersTrimming)
{
    // The reply reader strips trailing punctuation and blanks before comparing with the option.
    const QRegularExpression trailing(QStringLiteral(R"([.!~,\s。！～，、]$)"));
    for (const char* tag : kTags) {
        const AppLocalizations& l = l10nFor(tag);
        const QString options[] = {l.machineChannelGreetingTry(), l.machineChannelGreetingOff(),
                                   l.machineChannelPipeConnectSkip(), l.machineChannelPipeSpawnOption()};
        // An option ending in a character the reader strips could not equal the stripped reply, so
        // the typed choice would not be recognised.
        for (const QString& option : options) {
            EXPECT_FALSE(option.isEmpty()) << tag;
            EXPECT_FALSE(trailing.match(option).hasMatch()) << tag << " " << option.toStdString();
        }
        // Options are checked in the pairs offered together. If two were equal, a reply could not
        // tell them apart.
        EXPECT_NE(options[0], options[1]) << tag;
        EXPECT_NE(options[2], options[3]) << tag;
        const QString banner = l.machineChannelPipeBannerConnected("s");
        EXPECT_TRUE(banner.startsWith(QStringLiteral("—— ")) && banner.endsWith(QStringLiteral(" ——"))) << tag;
        const QString released = l.machineChannelPipeBannerReleased();
        EXPECT_TRUE(released.startsWith(QStringLiteral("—— ")) && released.endsWith(QStringLiteral(" ——"))) << tag;
        EXPECT_TRUE(l.machineChannelCreateFailed("p").contains("claude")) << tag;
    }
}

} // namespace
