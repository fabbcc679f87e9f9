#pragma once
// The titles, values and guidance of a check-up's steps, in the active language.

#include "app/core/services/local_agent/host_checkup.h"

#include <QString>

#include <optional>

QString hostCheckTitle(HostCheckKind kind);
// Empty without a value; a tool-surface count reads as "n tools".
QString hostCheckValue(const HostCheck& check);
// The guidance under a failed step, or none where the screen offers its own actions.
std::optional<QString> hostCheckHintText(const HostCheckHint& hint, const std::optional<QString>& loginCommand,
                                         const QString& proxyAuthority,
                                         const std::optional<QString>& terminalCommand);
