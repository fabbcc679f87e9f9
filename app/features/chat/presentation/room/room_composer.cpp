#include "app/features/chat/presentation/room/room_composer.h"

#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/writing_aids/writing_aids_binding.h"

void attachDesktopComposer(ChatRoomPage& room, ProviderContainer& scope)
{
    const ChatRoomArgs& args = room.args();
    ComposerTarget target{args.sessionId, args.isGroup,
                          args.peerId.isEmpty() ? std::nullopt : std::optional<QString>(args.peerId)};
    auto* composer = new DesktopComposer(scope, target, &room);
    room.setComposer(composer);
    attachWritingAids(*composer, scope, args);
}
