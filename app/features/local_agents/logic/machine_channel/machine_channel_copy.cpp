/*
 * Builds the strings behind the machine channel's cards, receipts, away reports and settings file
 * by passing caller values into localized templates from appL10n(). Nothing is cached and no
 * method depends on an earlier call; the only stored state is the name callback in
 * MachineChannelCopy, which feeds the ask title through agentName(). The report and settings
 * structs hold no data, so instances are interchangeable. Callers supply figures already
 * formatted, with durationWords() available to turn a microsecond count into words.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"

#include "app/l10n/app_localizations.h"

#include "app/features/local_agents/logic/connection/ws_device_id.h"

// Also serves as the fallback in agentName(), so a change here shows up in ask titles when no
// nickname is set.
QString machineDeviceHostname()
{
    QString host = safeHostname();
    // The 6 is the length of ".local", so the two must change together. The match is
    // case-sensitive and removes one suffix: "studio.local" becomes "studio".
    if (host.endsWith(QStringLiteral(".local"))) host.chop(6);
    return host;
}

// The callback is kept for the life of this object and copied along with it, so whatever it
// captures by reference must outlive every copy.
MachineChannelCopy::MachineChannelCopy(std::function<QString()> agentName) : agentName_(std::move(agentName)) {}

QString MachineChannelCopy::agentName() const
{
    // The callback runs on each call, so a renamed agent appears in the next title. The test is
    // needed because the default argument is an empty std::function, and calling one throws
    // std::bad_function_call.
    const QString name = agentName_ ? agentName_() : QString();
    return name.isEmpty() ? machineDeviceHostname() : name;
}

QString MachineChannelCopy::askTitle(const QString& question) const
{
    return appL10n().localAgentAskChoiceTitle(agentName(), question);
}
QString MachineChannelCopy::replyHint() const { return appL10n().machineChannelReplyHint(); }
QString MachineChannelCopy::timeoutHint(int minutes) const { return appL10n().machineChannelTimeoutHint(minutes); }
QString MachineChannelCopy::openAsk(const QString& question) const
{
    // The blank line keeps the hint visually apart from the question, which is passed through
    // unchanged.
    return question + QStringLiteral("\n\n") + appL10n().machineChannelOpenAskHint();
}
QString MachineChannelCopy::ackChoice(const QString& label) const { return appL10n().localAgentAskAckChoice(label); }
QString MachineChannelCopy::ackSaid() const { return appL10n().machineChannelAckSaid(); }
QString MachineChannelCopy::status(const QStringList& names) const
{
    // An empty list needs its own sentence, since joining it would put an empty string into the
    // running template. Two names "api" and "web" become "api / web".
    if (names.isEmpty()) return appL10n().machineChannelStatusIdle();
    return appL10n().machineChannelStatusRunning(names.join(QStringLiteral(" / ")));
}
QString MachineChannelCopy::anchorGuide() const { return appL10n().machineChannelAnchorGuide(); }
QString MachineChannelCopy::anchorActive() const { return appL10n().machineChannelAnchorActive(); }
QString MachineChannelCopy::anchorIdle() const { return appL10n().machineChannelAnchorIdle(); }
QString MachineChannelCopy::projectAnchorGuide() const { return appL10n().machineChannelProjectAnchorGuide(); }
QString MachineChannelCopy::projectTailGuide() const { return appL10n().machineChannelProjectTailGuide(); }
QString MachineChannelCopy::quoteGuide() const { return appL10n().machineChannelQuoteGuide(); }
QString MachineChannelCopy::unknownQuote() const { return appL10n().machineChannelUnknownQuote(); }
QString MachineChannelCopy::staleCard() const { return appL10n().machineChannelStaleCard(); }
QString MachineChannelCopy::forwardedTo(const QString& name) const { return appL10n().machineChannelForwardedTo(name); }
QString MachineChannelCopy::inboundOffNotice() const { return appL10n().machineChannelInboundOffNotice(); }
QString MachineChannelCopy::notifySource(const QString& origin) const
{
    return appL10n().machineChannelNotifySource(origin);
}
QString MachineChannelCopy::greetingRetired() const { return appL10n().machineChannelGreetingRetired(); }

QString MachineChannelReportCopy::header(int count) const { return appL10n().machineChannelReportHeader(count); }
QString MachineChannelReportCopy::line(const QString& name, const QString& elapsed, int turns, const QString& output,
                                       const QString& rate, const QString& context) const
{
    return appL10n().machineChannelReportLine(name, elapsed, turns, output, rate, context);
}
QString MachineChannelReportCopy::noStats(const QString& name) const
{
    return appL10n().machineChannelReportNoStats(name);
}

QString MachineChannelReportCopy::durationWords(int64_t micros) const
{
    // Zero and negative spans end here, so the divisions below see only positive values.
    if (micros < 1) return QStringLiteral("0s");
    const int64_t seconds = micros / 1'000'000;
    // Seconds round down, unlike the larger units: 119,900,000 micros gives "119s", and anything
    // under one second gives "0s".
    if (micros < 120'000'000) return QString::number(seconds) + QLatin1Char('s');
    if (micros >= 3'600'000'000LL) {
        // Adding one unit less one before dividing rounds up: exactly 1 h stays 1, while 90 min
        // becomes 2.
        const int64_t hours = (micros + 3'600'000'000LL - 1) / 3'600'000'000LL;
        return appL10n().agentAskCardCountdownHours(QString::number(hours));
    }
    int64_t minutes = (micros + 60'000'000 - 1) / 60'000'000;
    // Rounding up can reach 60 just below the hour: 59 min 30 s gives 60, which is held at 59 so
    // that the minutes form never shows a full hour.
    minutes = std::clamp<int64_t>(minutes, 1, 59);
    return appL10n().agentAskCardCountdownMinutes(QString::number(minutes));
}

QString MachineChannelSettingsCopy::title() const { return appL10n().machineChannelSettingsTitle(); }
QString MachineChannelSettingsCopy::intro() const { return appL10n().machineChannelSettingsIntro(); }
QString MachineChannelSettingsCopy::remoteHeading() const { return appL10n().machineChannelSettingsRemoteHeading(); }
QString MachineChannelSettingsCopy::remoteBody() const
{
    // The same hint about boolean values ends inboundBody() too, so rewording it changes both
    // settings.
    return appL10n().machineChannelSettingsRemoteBody() + QLatin1Char(' ') + appL10n().machineChannelSettingsBoolHint();
}
QString MachineChannelSettingsCopy::intervalHeading() const { return appL10n().machineChannelSettingsIntervalHeading(); }
QString MachineChannelSettingsCopy::intervalBody() const { return appL10n().machineChannelSettingsIntervalBody(); }
QString MachineChannelSettingsCopy::inboundHeading() const { return appL10n().machineChannelInboundTitle(); }
QString MachineChannelSettingsCopy::inboundBody() const
{
    return appL10n().machineChannelInboundDesc() + QLatin1Char(' ') + appL10n().machineChannelSettingsBoolHint();
}
QString MachineChannelSettingsCopy::orchestrationHeading() const
{
    return appL10n().machineChannelSettingsOrchestrationHeading();
}
QString MachineChannelSettingsCopy::orchestrationBody() const
{
    return appL10n().machineChannelSettingsOrchestrationBody();
}
