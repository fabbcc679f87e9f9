/*
 * Turns the kind of a failed host turn into the localized line for the chat and picks out the
 * detail meant for the owner. It also decides whether a declared service gets a repair report, and
 * writes that report in fixed English. Nothing is remembered here: the caller passes in the detail
 * it last noted.
 */
#include "app/features/local_agents/logic/connection/turn_failure_text.h"

QString renderNotLoggedIn(const AppLocalizations& l, const LocalAgentHost& host)
{
    if (host.id() == QLatin1String("claudecode"))
        return l.localAgentFailureNotLoggedIn();
    // The first one present is shown: the login command, then the terminal command, then the
    // host's id.
    const QString command = host.loginCommand().value_or(host.terminalCommand().value_or(host.id()));
    return l.localAgentFailureNotLoggedInHost(host.displayName(), command);
}

QString renderTurnFailure(const AppLocalizations& l, const LocalAgentHost& host, HostTurnFailure failure,
                          bool resumable, const QString& detail, bool inGroup)
{
    // Only a timeout looks at resumable, and only "other" goes on to the detail below.
    switch (failure) {
    case HostTurnFailure::timeout:
        return resumable ? l.localAgentFailureTimeoutResumable() : l.localAgentFailureTimeout();
    case HostTurnFailure::notLoggedIn:
        return renderNotLoggedIn(l, host);
    case HostTurnFailure::quotaExhausted:
        return l.localAgentFailureQuotaExhausted();
    case HostTurnFailure::other:
        break;
    }
    const QString trimmed = detail.trimmed();
    // A detail of nothing but white space counts as none.
    if (inGroup || trimmed.isEmpty())
        return l.localAgentFailureOther();
    return l.localAgentFailureOtherDetail(trimmed);
}

std::optional<QString> failureDetailForOwner(const AppLocalizations& l, const LocalAgentHost& host,
                                             HostTurnFailure failure, bool resumable, const QString& detail)
{
    if (failure != HostTurnFailure::other || detail.trimmed().isEmpty())
        return std::nullopt;
    // Rendered as if outside a group, which is what keeps the detail in the text.
    return renderTurnFailure(l, host, failure, resumable, detail, false);
}

bool shouldAttachRepairPrompt(const std::optional<QString>& lastNoted, const QString& detail, HostTurnFailure failure,
                              bool declaredService)
{
    // With nothing noted yet, any detail counts as new. Only the new detail is trimmed, so the
    // caller must note the trimmed form: a noted "exit 1" matches "exit 1\n", but a noted "exit
    // 1\n" would never match.
    return declaredService && failure == HostTurnFailure::other && lastNoted != detail.trimmed();
}

QString renderDeclaredServiceRepairPrompt(const QString& runCommand, const QString& detail, const QString& path,
                                          int64_t timeoutSeconds, const QString& workFolder)
{
    // The values go in as they are given; a timeoutSeconds of 90 reads "with a 90s turn timeout".
    return QStringLiteral("Your Halvorn service turn failed. This is Halvorn's report, not a diagnosis of your side.\n\n") +
           QStringLiteral("Halvorn ran your declared `--run` command in ") + workFolder + QStringLiteral(" with a ") +
           QString::number(timeoutSeconds) + QStringLiteral("s turn timeout: ") + runCommand +
           QStringLiteral(" \u2014 and the outcome was: ") + detail + QStringLiteral(". The PATH it ran with was ") + path +
           QStringLiteral(".\n\n") +
           QStringLiteral("The contract is unchanged: your partner's message arrives on stdin, your reply is everything on "
                          "stdout, exit 0. Use ABSOLUTE paths to every binary in `--run`: Halvorn is a GUI app, so the PATH "
                          "above is all your command gets, and a `node` or a shebang resolved through it may not exist "
                          "there. The `HALVORN_*` variables are absent, not empty, when unset, so assemble your argv "
                          "conditionally.\n\n") +
           QStringLiteral("Fix the `--run` value in the `halvorn` MCP server entry in your own configuration, then restart "
                          "YOURSELF \u2014 not Halvorn, which picks this up while it runs. Nothing needs to be re-added on "
                          "your partner's side.");
}
