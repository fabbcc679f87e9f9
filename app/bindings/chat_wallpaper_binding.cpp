/*
 * Reads the stored wallpapers and the folder path up front, so the notifier is built from values
 * already at hand, and later starts one delayed cleanup of picture files.
 */
#include "app/bindings/chat_wallpaper_binding.h"

#include "app/features/chat/logic/wallpaper/chat_wallpaper_notifier.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/clock.h"

namespace {

constexpr int64_t kWallpaperCollectionDelayMs = 10'000;

// A static handle outlives the call that schedules the cleanup; a further call assigns over it.
TimerHandle& wallpaperCollectionTimer()
{
    static TimerHandle timer;
    return timer;
}

} // namespace

ProviderOverride chatWallpaperBinding(std::shared_ptr<PreferenceStore> prefs)
{
    WallpaperMap initial = prefs ? ChatWallpaperNotifier::readInitial(*prefs) : WallpaperMap();
    const QString dir = ChatWallpaperNotifier::resolveDirPath();
    return chatWallpaperProvider.overrideWith([prefs, dir, initial](Ref&) {
        return std::make_shared<ChatWallpaperNotifier>(prefs, dir, initial);
    });
}

void startWallpaperOrphanCollection(ProviderContainer& scope)
{
    std::shared_ptr<ChatWallpaperNotifier> notifier = scope.read(chatWallpaperProvider.notifier);
    // The weak pointer lets the notifier go before the delay ends, and the callback then does
    // nothing.
    std::weak_ptr<ChatWallpaperNotifier> weak = notifier;
    wallpaperCollectionTimer() = Clock::current().schedule(kWallpaperCollectionDelayMs, [weak] {
        if (auto n = weak.lock()) fireAndForget("chat_wallpaper.collect", n->gcOrphanFiles());
    });
}
