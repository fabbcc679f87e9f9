/*
 * Keeps the two dragged sizes in step with the preference store and defines the providers of the
 * shared selections. Each notifier loads its stored size once, on construction; later changes are
 * clamped, published as state and then written. The store helpers swallow exceptions and accept a
 * null store, so the sizes keep working for the session even when nothing can be saved.
 */
#include "app/core/router/desktop_layout.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/router/app_routes.h"
#include "platform/prefs/preference_store.h"

#include <algorithm>

namespace {

std::optional<double> readStoredSize(const std::shared_ptr<PreferenceStore>& store, const QString& key)
{
    if (!store) return std::nullopt;
    try {
        if (std::optional<double> v = store->getDouble(key)) return v;
        // A size may be stored as an integer; 300 is then read as 300.0. If the first read throws,
        // this one is skipped and the result is none.
        if (std::optional<int64_t> whole = store->getInt(key)) return static_cast<double>(*whole);
    } catch (...) {
        // A failing store leaves the default.
    }
    return std::nullopt;
}

// A value of none removes the key, so the next start finds nothing stored and keeps its initial
// state.
void writeStoredSize(const std::shared_ptr<PreferenceStore>& store, const QString& key, std::optional<double> value)
{
    if (!store) return;
    try {
        if (value) store->setDouble(key, *value);
        else store->remove(key);
    } catch (...) {
        // The state keeps its new value; the next change writes again.
    }
}

} // namespace

DesktopChatListWidth::DesktopChatListWidth(std::shared_ptr<PreferenceStore> store)
    : StateNotifier(kDefault), store_(std::move(store))
{
    // A stored size outside the range is pulled in, 900 to 480 and 100 to 240, without writing the
    // corrected value back.
    if (std::optional<double> stored = readStoredSize(store_, kKey)) setState(std::clamp(*stored, kMin, kMax));
}

void DesktopChatListWidth::set(double width)
{
    const double clamped = std::clamp(width, kMin, kMax);
    // Compared after clamping, so dragging on past a limit, say from 480 to 500, neither notifies
    // listeners nor writes to the store.
    if (clamped == state()) return;
    setState(clamped);
    writeStoredSize(store_, kKey, clamped);
}

DesktopInputBarHeight::DesktopInputBarHeight(std::shared_ptr<PreferenceStore> store)
    : StateNotifier(std::nullopt), store_(std::move(store))
{
    if (std::optional<double> stored = readStoredSize(store_, kKey)) setState(std::clamp(*stored, kMin, kMax));
}

void DesktopInputBarHeight::set(double height)
{
    const double clamped = std::clamp(height, kMin, kMax);
    // With no height set yet the state is an empty optional, which equals no number, so the first
    // call always publishes and writes.
    if (state() == clamped) return;
    setState(clamped);
    writeStoredSize(store_, kKey, clamped);
}

void DesktopInputBarHeight::reset()
{
    // An unset state returns early, so a repeated reset causes no notification and no store
    // access.
    if (!state()) return;
    setState(std::nullopt);
    writeStoredSize(store_, kKey, std::nullopt);
}

const NotifierProvider<DesktopChatListWidth> desktopChatListWidthProvider{
    "desktopChatListWidth",
    [](Ref& ref) { return std::make_shared<DesktopChatListWidth>(ref.read(preferenceStoreProvider)); }};
const NotifierProvider<DesktopInputBarHeight> desktopInputBarHeightProvider{
    "desktopInputBarHeight",
    [](Ref& ref) { return std::make_shared<DesktopInputBarHeight>(ref.read(preferenceStoreProvider)); }};

const StateProvider<std::optional<QString>> selectedContactProvider{"selectedContact", std::nullopt};
const StateProvider<std::optional<QString>> selectedAgentIdProvider{"selectedAgentId", std::nullopt};
const StateProvider<QSet<QString>> selectedContactsProvider{"selectedContacts", {}};
const StateProvider<std::optional<QString>> selectedContactAnchorProvider{"selectedContactAnchor", std::nullopt};
const StateProvider<std::optional<QString>> focusedContactRowProvider{"focusedContactRow", std::nullopt};
// A QPointer turns null by itself when the search field is destroyed, so readers must check it
// before use.
const StateProvider<QPointer<QObject>> chatSearchFocusProvider{"chatSearchFocus", nullptr};

bool isWideLayout(double windowWidth)
{
    // Uses the same limit as the conversation route's redirect; with two different limits, a link
    // could select a conversation for a pane that is not displayed.
    return windowWidth >= kWideLayoutMinWidth;
}
