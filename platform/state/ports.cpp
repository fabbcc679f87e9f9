/*
 * Keeps one process-wide table of ports and reports which of them a scope leaves unbound.
 * Registering returns a handle that later removes the entry. Queries first reduce the table to one
 * entry per provider, then ask the scope whether it overrides that provider and which members are
 * still empty.
 */
#include "platform/state/ports.h"

#include <exception>
#include <map>

namespace {

struct Registry {
    // Starts at 1 because a handle of 0 means no entry: erasing it, as a moved-from
    // PortDeclaration does, finds nothing.
    std::size_t next = 1;
    std::map<std::size_t, state_detail::PortEntry> entries; // in registration order
};

Registry& registry()
{
    // Built on first use, so global providers can register during static initialisation.
    static Registry r;
    return r;
}

// One entry per provider: a declaration over the provider's own entry, the later over the earlier.
std::vector<const state_detail::PortEntry*> effectiveEntries()
{
    std::vector<const state_detail::PortEntry*> out;
    std::map<const ProviderBase*, std::size_t> at;
    for (const auto& [handle, entry] : registry().entries) {
        const auto found = at.find(entry.provider);
        if (found == at.end()) {
            at.emplace(entry.provider, out.size());
            out.push_back(&entry);
        } else if (!entry.automatic || out[found->second]->automatic) {
            // The winner keeps the first entry's position: a declaration with handle 5 replaces
            // automatic entry 1 in place.
            out[found->second] = &entry;
        }
    }
    return out;
}

} // namespace

std::size_t state_detail::registerPort(PortEntry entry)
{
    Registry& r = registry();
    const std::size_t handle = r.next++;
    r.entries.emplace(handle, std::move(entry));
    return handle;
}

void state_detail::unregisterPort(std::size_t handle)
{
    registry().entries.erase(handle);
}

std::vector<UnboundPort> unboundPorts(ProviderContainer& scope)
{
    std::vector<UnboundPort> out;
    for (const state_detail::PortEntry* entry : effectiveEntries()) {
        if (entry->worksUnbound) continue;
        const std::string& name = entry->provider->name();
        if (!scope.overrides(*entry->provider)) {
            out.push_back({name, {}});
            continue;
        }
        if (!entry->emptyMembers) continue;
        try {
            // Reading the value may run its build, so a failure becomes a line of the report
            // instead of ending it.
            for (std::string& member : entry->emptyMembers(scope)) out.push_back({name, std::move(member)});
        } catch (const std::exception& e) {
            out.push_back({name, std::string("(unreadable: ") + e.what() + ")"});
        }
    }
    return out;
}

std::vector<std::string> declaredPortNames()
{
    std::vector<std::string> out;
    for (const state_detail::PortEntry* entry : effectiveEntries())
        if (!entry->worksUnbound) out.push_back(entry->provider->name());
    return out;
}
