/*
 * Decides pipe labels and remarks from the arguments alone, keeping no state and writing nothing
 * itself; the caller applies the result.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_pipes.h"

#include "app/l10n/app_localizations.h"

#include <QSet>

std::optional<QString> nextPipeLabel(const QList<MachinePipe>& pipes, const QString& scope)
{
    QSet<QString> taken;
    for (const MachinePipe& p : pipes)
        if (p.ownerScope == scope) taken.insert(p.label);
    for (char c = 'A'; c <= 'Z'; ++c) {
        const QString label(QChar::fromLatin1(c));
        if (!taken.contains(label)) return label;
    }
    return std::nullopt;
}

QString machinePipeDisplayName(const QString& label)
{
    return appL10n().machineChannelPipeName(label);
}

std::optional<QString> pipeRemarkToWrite(const QString& current, const QString& nickname, const QString& sessionLabel)
{
    const QString separator = QStringLiteral(" · ");
    // With nickname "Pipe A", the remarks "", "Pipe A" and "Pipe A · x" may be replaced, but "Pipe
    // A2" may not, since the separator must follow. An empty nickname skips the prefix test, which
    // would otherwise match remarks starting with the separator.
    const bool ours = current.isEmpty() || current == nickname ||
                      (!nickname.isEmpty() && current.startsWith(nickname + separator));
    if (!ours) return std::nullopt;
    const QString wanted = nickname.isEmpty() ? sessionLabel : nickname + separator + sessionLabel;
    if (wanted == current) return std::nullopt;
    return wanted;
}

QString pipeBannerLabel(const QString& sessionLabel, const std::optional<QString>& title)
{
    const QString t = title ? title->trimmed() : QString();
    return t.isEmpty() ? sessionLabel : sessionLabel + QStringLiteral(" · ") + t;
}
