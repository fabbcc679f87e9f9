/*
 * Gives hosts their default behaviour, which is no profiles, no stored path and no separate
 * instances, and takes apart service ids of the form "adapter#n".
 */
#include "app/core/services/local_agent/local_agent_host.h"

QCoro::Task<QList<HostProfileOption>> LocalAgentHost::listProfiles() const { co_return {}; }

void LocalAgentHost::setManualExecutablePath(const std::optional<QString>&) const {}

std::shared_ptr<const LocalAgentHost> LocalAgentHost::forInstance(const QString&, const std::optional<QString>&) const
{
    // Needs a host owned by a shared_ptr; otherwise shared_from_this throws.
    return shared_from_this();
}

QString adapterIdOf(const QString& serviceId)
{
    const qsizetype hash = serviceId.indexOf(u'#');
    return hash > 0 ? serviceId.left(hash) : serviceId;
}

std::optional<int> instanceNumberOf(const QString& serviceId)
{
    const qsizetype hash = serviceId.indexOf(u'#');
    if (hash <= 0) return std::nullopt;
    const QString digits = serviceId.mid(hash + 1);
    // Nine digits at most always fit an int, so toInt below cannot overflow.
    if (digits.isEmpty() || digits.size() > 9) return std::nullopt;
    for (QChar c : digits)
        if (c < u'0' || c > u'9') return std::nullopt;
    // Refusing a leading zero leaves each number one spelling: "x#2" counts, "x#02" does not.
    if (digits.startsWith(u'0')) return std::nullopt;
    const int n = digits.toInt();
    return n >= 2 ? std::optional<int>(n) : std::nullopt;
}
