#pragma once
// Puts the writing aids on a room's composer: the mention and slash pickers on its field, the
// mentions and link preview of each send, recording of sent commands, the quick-phrase
// popover on the bolt action and the link preview card above the input.

#include "app/core/models/fragment.h"
#include "app/features/chat/logic/room/chat_room_location.h"
#include "platform/state/state.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class DesktopComposer;
class LinkPreviewCard;
class MentionOverlayController;

class WritingAidsBinding : public QObject {
    Q_OBJECT
public:
    WritingAidsBinding(ProviderContainer& scope, DesktopComposer& composer, const ChatRoomArgs& args);
    MentionOverlayController* pickers() const { return pickers_; }
    LinkPreviewCard* previewCard() const;
    // The binding of a composer, or none.
    static WritingAidsBinding* of(const DesktopComposer* composer);

private:
    void showPreview(const std::optional<LinkPreviewFragment>& preview);

    ProviderContainer& scope_;
    DesktopComposer& composer_;
    ChatRoomArgs args_;
    MentionOverlayController* pickers_;
    QPointer<QWidget> previewCard_;
    std::vector<ProviderSubscription> subs_;
};

void attachWritingAids(DesktopComposer& composer, ProviderContainer& scope, const ChatRoomArgs& args);
