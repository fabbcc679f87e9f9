#pragma once
// The owner-facing texts of the machine channel, looked up in the active language each time
// one is asked for, so a change of language applies to the next message.
//
//   MachineChannelCopy copy([&] { return runtime.nickname(); });
//   send(copy.askTitle(question));

#include <QString>
#include <QStringList>

#include <functional>

// The local host name without a trailing ".local".
QString machineDeviceHostname();

class MachineChannelCopy {
public:
    explicit MachineChannelCopy(std::function<QString()> agentName = {});

    QString agentName() const;
    QString askTitle(const QString& question) const;
    QString replyHint() const;
    QString timeoutHint(int minutes) const;
    QString openAsk(const QString& question) const;
    QString ackChoice(const QString& label) const;
    QString ackSaid() const;
    QString status(const QStringList& sessionNames) const;
    QString anchorGuide() const;
    QString anchorActive() const;
    QString anchorIdle() const;
    QString projectAnchorGuide() const;
    QString projectTailGuide() const;
    QString quoteGuide() const;
    QString unknownQuote() const;
    QString staleCard() const;
    QString forwardedTo(const QString& sessionName) const;
    QString inboundOffNotice() const;
    QString notifySource(const QString& origin) const;
    QString greetingRetired() const;

private:
    std::function<QString()> agentName_;
};

// The figures of away reports and the template of the settings file.
struct MachineChannelReportCopy {
    QString header(int count) const;
    QString line(const QString& name, const QString& elapsed, int turns, const QString& output, const QString& rate,
                 const QString& context) const;
    QString noStats(const QString& name) const;
    // Whole seconds below 2 min, hours (rounded up) from 1 h, minutes (rounded up) between.
    QString durationWords(int64_t micros) const;
};

struct MachineChannelSettingsCopy {
    QString title() const;
    QString intro() const;
    QString remoteHeading() const;
    QString remoteBody() const;
    QString intervalHeading() const;
    QString intervalBody() const;
    QString inboundHeading() const;
    QString inboundBody() const;
    QString orchestrationHeading() const;
    QString orchestrationBody() const;
};
