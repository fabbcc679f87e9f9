/*
 * Turns the kinds, details and hints of a host check-up into text from the active localizations.
 * Each function is a plain lookup without state: the title depends on the kind alone, the value on
 * the kind and its detail, and the guidance on the hint plus the commands and proxy address the
 * caller passes in. Where there is nothing to show, the title and value come back empty and the
 * guidance as none.
 */
#include "app/features/local_agents/logic/host_checkup_copy.h"

#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

QString hostCheckTitle(HostCheckKind kind)
{
    const AppLocalizations& l10n = appL10n();
    switch (kind) {
    case HostCheckKind::executable: return l10n.localAgentsCheckExecutable();
    case HostCheckKind::login: return l10n.localAgentsCheckLogin();
    case HostCheckKind::connectivity: return l10n.localAgentsCheckConnectivity();
    case HostCheckKind::roundTrip: return l10n.localAgentsCheckRoundTrip();
    case HostCheckKind::toolSurface: return l10n.localAgentsCheckToolSurface();
    }
    return {};
}

QString hostCheckValue(const HostCheck& check)
{
    if (!check.detail) return {};
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    // A detail made of digits alone is read as a count, so "12" becomes the counted text, while
    // "v2" or "-1" is shown as it stands.
    if (check.kind == HostCheckKind::toolSurface && decimal.match(*check.detail).hasMatch()) {
        bool ok = false;
        const int count = check.detail->toInt(&ok);
        // Digits beyond the range of int, such as "99999999999", make toInt fail and are shown
        // unchanged below.
        if (ok) return appL10n().localAgentsCheckToolCount(count);
    }
    return *check.detail;
}

std::optional<QString> hostCheckHintText(const HostCheckHint& hint, const std::optional<QString>& loginCommand,
                                         const QString& proxyAuthority,
                                         const std::optional<QString>& terminalCommand)
{
    const AppLocalizations& l10n = appL10n();
    const auto known = [](const std::optional<QString>& text) { return text && !text->isEmpty(); };
    switch (hint.kind) {
    case HostCheckHintKind::install:
    case HostCheckHintKind::pickExecutable: return std::nullopt;
    case HostCheckHintKind::runLogin:
        // The guide text names both commands, so if either is absent or empty the generic guide is
        // used instead.
        if (known(terminalCommand) && known(loginCommand))
            return l10n.localAgentsGuideLogin(*terminalCommand, *loginCommand);
        return l10n.localAgentsGuideGeneric();
    case HostCheckHintKind::setProxyEnv: return l10n.localAgentsCheckHintSetProxyWindows(proxyAuthority);
    case HostCheckHintKind::startHost:
        if (known(hint.subject) && known(hint.command))
            return l10n.localAgentsAddFlowNotRunningBody(*hint.subject, *hint.command);
        return l10n.localAgentsGuideGeneric();
    case HostCheckHintKind::toolSurfaceMissing: return l10n.localAgentsCheckHintToolSurface();
    }
    return std::nullopt;
}
