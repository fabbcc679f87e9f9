/*
 * Gives watchers of a group's avatar a single record built from the picture address and the
 * composed file. Both listeners share the record by shared_ptr, change their own field and report
 * the whole record. Values equal to the stored ones are dropped, so the listeners report real
 * changes, and one report of the current state is made at the start.
 */
#include "app/bindings/group_avatar_binding.h"

#include "app/core/providers/group_avatar_sources.h"
#include "app/features/chat/logic/chat_list/chat_encryption_providers.h"
#include "app/features/desktop/group_avatar/group_avatar_file_provider.h"

#include <memory>
#include <optional>

ProviderOverride groupAvatarSourcesBinding()
{
    return groupAvatarSourcesProvider.overrideWith([](Ref& ref) -> GroupAvatarSourcesWatch {
        ProviderContainer* scope = &ref.container();
        return [scope](QString groupId, Brightness brightness, bool minimal, std::function<void(const GroupAvatarSources&)> changed) {
            // Both sources in one record, reported whenever either moves.
            auto now = std::make_shared<GroupAvatarSources>();
            std::vector<ProviderSubscription> subs;
            subs.push_back(scope->listen(groupAvatarUrlProvider(groupId), [now, changed](const QString& url) {
                if (now->avatarUrl == url) return;
                now->avatarUrl = url;
                changed(*now);
            }));
            subs.push_back(scope->listen(groupAvatarFileProvider({brightness, groupId, minimal}),
                                         [now, changed](const AsyncValue<std::optional<QString>>& file) {
                                             const std::optional<QString>* known = file.valueOrNull();
                                             // While loading with no value, the old file stays. An
                                             // error with no value falls through and clears it:
                                             // "a.png" becomes an empty path and is reported.
                                             if (!known && !file.hasError()) return; // the first composition runs
                                             const QString path = known ? known->value_or(QString()) : QString();
                                             if (now->composedFile == path) return;
                                             now->composedFile = path;
                                             changed(*now);
                                         }));
            now->avatarUrl = scope->read(groupAvatarUrlProvider(groupId));
            const AsyncValue<std::optional<QString>> file = scope->read(groupAvatarFileProvider({brightness, groupId, minimal}));
            if (const std::optional<QString>* known = file.valueOrNull()) now->composedFile = known->value_or(QString());
            // The first report is made before the subscriptions are returned, so changed must not
            // rely on the caller holding them yet.
            changed(*now);
            return subs;
        };
    });
}
