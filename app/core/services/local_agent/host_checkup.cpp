/*
 * Keeps a host's check-up as a value and reduces it to a single probe state. A run starts from the
 * pending list, replaces checks one by one as results arrive, and marks the remaining ones skipped
 * once a failure makes them pointless. The projection then looks only at the earliest failure.
 */
#include "app/core/services/local_agent/host_checkup.h"

const QList<HostCheckKind>& HostCheckup::kinds()
{
    static const QList<HostCheckKind> all{HostCheckKind::executable, HostCheckKind::login, HostCheckKind::connectivity,
                                          HostCheckKind::roundTrip, HostCheckKind::toolSurface};
    return all;
}

HostCheckup HostCheckup::pending()
{
    HostCheckup checkup;
    for (HostCheckKind kind : kinds()) checkup.checks_.append(HostCheck{kind, HostCheckStatus::checking, {}, {}});
    return checkup;
}

HostCheckup HostCheckup::withCheck(const HostCheck& check, const std::optional<QString>& version) const
{
    HostCheckup next = *this;
    for (HostCheck& c : next.checks_)
        if (c.kind == check.kind) c = check;
    if (version) next.version_ = version;
    return next;
}

// Compares enum values, so the declaration order must match kinds(). After login, for example,
// connectivity, roundTrip and toolSurface turn skipped if still checking, while finished results
// stay.
HostCheckup HostCheckup::skippingAfter(HostCheckKind kind) const
{
    HostCheckup next = *this;
    for (HostCheck& c : next.checks_)
        if (static_cast<int>(c.kind) > static_cast<int>(kind) && c.status == HostCheckStatus::checking)
            c = HostCheck{c.kind, HostCheckStatus::skipped, {}, {}};
    return next;
}

// The reference points into this check-up and must not outlive it. A missing kind yields a shared
// default whose status is checking, so it never counts as a failure.
const HostCheck& HostCheckup::byKind(HostCheckKind kind) const
{
    for (const HostCheck& c : checks_)
        if (c.kind == kind) return c;
    static const HostCheck none;
    return none;
}

std::optional<HostCheck> HostCheckup::firstFailure() const
{
    for (HostCheckKind kind : kinds()) {
        const HostCheck& c = byKind(kind);
        if (c.status == HostCheckStatus::fail) return c;
    }
    return std::nullopt;
}

HostProbe projectToProbe(const HostCheckup& checkup)
{
    const std::optional<HostCheck> failure = checkup.firstFailure();
    const QString version = checkup.version().value_or(QString());
    // Unfinished checks are not failures, so a pending check-up would also read as ready. A
    // toolSurface failure comes last in the order, so nothing before it failed and the host stays
    // usable.
    if (!failure || failure->kind == HostCheckKind::toolSurface) return HostProbe{HostProbeState::ready, version, {}};
    switch (failure->kind) {
    case HostCheckKind::login:
        return HostProbe{HostProbeState::needsLogin, checkup.version(), failure->detail};
    case HostCheckKind::connectivity:
    case HostCheckKind::roundTrip:
        return HostProbe{HostProbeState::failed, checkup.version(), failure->detail.value_or(QString())};
    case HostCheckKind::executable:
    default:
        break;
    }
    // Only executable failures get here, and the hint tells a stopped host or a wrong path from a
    // missing program.
    if (failure->hint && failure->hint->kind == HostCheckHintKind::startHost)
        return HostProbe{HostProbeState::notRunning, {}, failure->hint->command};
    if (failure->hint && failure->hint->kind == HostCheckHintKind::pickExecutable)
        return HostProbe{HostProbeState::failed, checkup.version(), failure->detail.value_or(QString())};
    return HostProbe{HostProbeState::notInstalled, {}, {}};
}

HostCheck toolSurfaceCheck(const std::optional<ToolSurfaceObservation>& observation, bool precondition)
{
    if (!precondition || !observation) return HostCheck{HostCheckKind::toolSurface, HostCheckStatus::skipped, {}, {}};
    if (!observation->mounted)
        return HostCheck{HostCheckKind::toolSurface, HostCheckStatus::fail, {},
                         HostCheckHint{HostCheckHintKind::toolSurfaceMissing, {}, {}}};
    // A mounted surface with zero tools still passes, with detail "0".
    return HostCheck{HostCheckKind::toolSurface, HostCheckStatus::pass, QString::number(observation->toolCount), {}};
}
