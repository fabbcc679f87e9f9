#include "app/features/chat/presentation/room/room_composer.h"

#include "app/features/chat/logic/composer/composer_session.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/presentation/writing_aids/mention_overlay_controller.h"
#include "app/features/chat/presentation/writing_aids/writing_aids_binding.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

void attachDesktopComposer(ChatRoomPage& room, ProviderContainer& scope)
{
    const ChatRoomArgs& args = room.args();
    ComposerTarget target{args.sessionId, args.isGroup,
                          args.peerId.isEmpty() ? std::nullopt : std::optional<QString>(args.peerId)};
    auto* composer = new DesktopComposer(scope, target, &room);
    room.setComposer(composer);
    // A route's or selection's draft is shown at once; the room keeps it as the draft later.
    if (!args.draft.isEmpty()) composer->restoreDraft(args.draft);
    // "Message " and the conversation's name.
    if (!args.name.trimmed().isEmpty()) composer->bar()->setHintText(appL10n().chatComposerSendTo(args.name.trimmed()));
    attachWritingAids(*composer, scope, args);
    QPointer<ChatRoomPage> host(&room);
    composer->onRecordingStarted = [host] {
        if (host) host->voiceRecordingStarted();
    };
    composer->onRecordingEnded = [host] {
        if (host) host->voiceRecordingEnded();
    };
    // Whatever the composer sends, the room shows the newest message.
    composer->session()->onScrollToBottom = [host] {
        if (host) host->scrollToBottom();
    };
    // A right click on a sender's avatar puts a mention of them into this composer.
    QPointer<DesktopComposer> field(composer);
    room.transcript()->onMentionFromAvatar = [field](const QString& userId, const QString& name) {
        if (!field) return;
        if (WritingAidsBinding* aids = WritingAidsBinding::of(field); aids && aids->pickers()) aids->pickers()->mentionFromAvatar(userId, name);
    };
}
