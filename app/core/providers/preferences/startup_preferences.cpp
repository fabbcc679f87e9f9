/*
 * Loads the startup settings from the store and turns them into provider overrides, so that the
 * notifiers begin with the stored values instead of their defaults. read awaits one readInitial
 * after another and gathers the results in a plain struct; overrides then wraps each field in a
 * factory that builds the matching notifier. A setting has to appear in both methods, since a
 * field without an override leaves its provider on its own factory.
 */
#include "app/core/providers/preferences/startup_preferences.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/preferences/font_scale_notifier.h"

Task<StartupPreferences> StartupPreferences::read(std::shared_ptr<PreferenceStore> store,
                                                  AddedLocalAgentServicesNotifier::Detector detector,
                                                  ChatSchemeRolesFor rolesFor)
{
    StartupPreferences p;
    p.themeMode = co_await ThemeModeNotifier::readInitial(store);
    p.minimalAvatars = co_await MinimalAvatarNotifier::readInitial(store);
    p.hideDirectAvatars = co_await HideDirectAvatarsNotifier::readInitial(store);
    p.avatarTones = co_await AvatarToneNotifier::readInitial(store);
    p.fontScale = co_await FontScaleNotifier::readInitial(store);
    p.chatColorScheme = co_await ChatColorSchemeNotifier::readInitial(store, rolesFor);
    p.notificationTone = co_await NotificationToneNotifier::readInitial(store);
    p.reactionCounts = co_await ReactionFrequencyNotifier::readInitial(store);
    p.localAgentsEnabled = co_await LocalAgentsEnabledNotifier::readInitial(store);
    p.localAgentsBoardOrder = co_await LocalAgentsBoardOrderNotifier::readInitial(store);
    // The detector is moved because this is its only use. It matters only when no list is stored,
    // and this step may then write to the store as well as read it.
    p.addedLocalAgentServices = co_await AddedLocalAgentServicesNotifier::readInitial(store, std::move(detector));
    p.localAgentServiceTools = co_await LocalAgentServiceToolsNotifier::readInitial(store);
    co_return p;
}

namespace {

template <typename N, typename... Args> ProviderOverride seed(const NotifierProvider<N>& provider, Args... args)
{
    // The arguments are captured by copy, so the overrides stay valid after the StartupPreferences
    // object is gone. They follow the store in the order of N's constructor parameters.
    return provider.overrideWith(
        [args...](Ref& ref) { return std::make_shared<N>(ref.read(preferenceStoreProvider), args...); });
}

} // namespace

std::vector<ProviderOverride> StartupPreferences::overrides(ChatSchemeRolesFor rolesFor,
                                                            NotificationToneNotifier::ApplyChannel applyToneChannel) const
{
    std::vector<ProviderOverride> out;
    out.push_back(seed(themeModeProvider, themeMode));
    out.push_back(seed(minimalAvatarProvider, minimalAvatars));
    out.push_back(seed(hideDirectAvatarsProvider, hideDirectAvatars));
    out.push_back(seed(avatarToneProvider, avatarTones));
    out.push_back(seed(fontScaleProvider, fontScale));
    out.push_back(seed(chatColorSchemeProvider, chatColorScheme, rolesFor));
    // This is how the tone notifier gets its channel callback; the provider's own factory passes
    // only the store, and setTone then has nothing to call.
    out.push_back(seed(notificationToneProvider, notificationTone, applyToneChannel));
    // Passes the counts, not a finished row, as the notifier's constructor ranks them itself.
    out.push_back(seed(reactionFrequencyProvider, reactionCounts));
    out.push_back(seed(localAgentsEnabledProvider, localAgentsEnabled));
    out.push_back(seed(localAgentsBoardOrderProvider, localAgentsBoardOrder));
    out.push_back(seed(addedLocalAgentServicesProvider, addedLocalAgentServices));
    out.push_back(seed(localAgentServiceToolsProvider, localAgentServiceTools));
    return out;
}
