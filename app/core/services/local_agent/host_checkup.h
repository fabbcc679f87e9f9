#pragma once
// A host's readiness as five checks that fill in while its check-up runs (program, account,
// network, a trial turn, the app's tools), and how a finished check-up reads as a probe.

#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/async/task.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The order of the list and of every walk over it.
enum class HostCheckKind { executable, login, connectivity, roundTrip, toolSurface };
enum class HostCheckStatus { checking, pass, fail, skipped };
enum class HostCheckHintKind { install, pickExecutable, runLogin, setProxyEnv, startHost, toolSurfaceMissing };

struct HostCheckHint {
    HostCheckHintKind kind = HostCheckHintKind::install;
    std::optional<QString> command;
    std::optional<QString> subject;
    bool operator==(const HostCheckHint&) const = default;
};

struct HostCheck {
    HostCheckKind kind = HostCheckKind::executable;
    HostCheckStatus status = HostCheckStatus::checking;
    // A value such as a version or a tool count, or a failure reason.
    std::optional<QString> detail;
    std::optional<HostCheckHint> hint;
    bool operator==(const HostCheck&) const = default;
};

// Immutable: every change gives a new check-up.
class HostCheckup {
public:
    static const QList<HostCheckKind>& kinds();
    // The five kinds, each checking, without version.
    static HostCheckup pending();

    const QList<HostCheck>& checks() const { return checks_; }
    const std::optional<QString>& version() const { return version_; }

    // Replaces the check of the same kind; an absent version keeps the old one.
    HostCheckup withCheck(const HostCheck& check, const std::optional<QString>& version = std::nullopt) const;
    // Every later check still checking becomes skipped.
    HostCheckup skippingAfter(HostCheckKind kind) const;
    const HostCheck& byKind(HostCheckKind kind) const;
    std::optional<HostCheck> firstFailure() const;

    bool operator==(const HostCheckup&) const = default;

private:
    QList<HostCheck> checks_;
    std::optional<QString> version_;
};

HostProbe projectToProbe(const HostCheckup& checkup);

// The tool-surface check from an observation of the prober (none when no server started) and
// whether the trial turn succeeded.
HostCheck toolSurfaceCheck(const std::optional<ToolSurfaceObservation>& observation, bool precondition);

// Hosts that report a check-up instead of a plain probe; every intermediate check-up goes to
// onProgress.
class CheckupHost {
public:
    virtual ~CheckupHost() = default;
    virtual Task<HostCheckup> checkup(std::function<void(const HostCheckup&)> onProgress,
                                      ToolSurfaceProber* toolSurface) const = 0;
};
