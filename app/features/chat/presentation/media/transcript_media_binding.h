#pragma once
// Connects a transcript view to the application's media: its media source, and what a click
// on a picture, file or voice clip does (open through the opened-file cache with the system,
// retry a broken picture, play or stop a clip).
//
//   bindTranscriptMedia(scope, view, chatId);   // owned by the view

#include "app/core/models/message.h"
#include "app/core/viewer/desktop_file_open.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#include "platform/state/state.h"
#endif

#include <QList>
#include <QPointer>
#include <QWidget>

#include <QString>

#include <functional>
#include <optional>
#include <memory>

class TranscriptView;
class TranscriptMediaLibrary;

TranscriptMediaLibrary* bindTranscriptMedia(ProviderContainer& scope, TranscriptView* view, const QString& chatId);

class OpenFileCache;
class VoiceClips;
// Shows a picture of a message in the image viewer: its place among the message's visible
// images, and whether it opens alone (no collection to step through).
using TranscriptImageOpener = std::function<void(const Message& message, int imageIndex, bool alone)>;
// What clicks on the view's media do, over the given library, cache and clips; without an image
// opener pictures go to the system like files.
void connectTranscriptMediaActions(TranscriptView* view, TranscriptMediaLibrary* library, std::shared_ptr<OpenFileCache> files,
                                   std::shared_ptr<VoiceClips> clips, TranscriptImageOpener openImage = {});
class ChatMessageRepository;
class ImageViewerController;

struct TranscriptImageTap {
    Message message;
    int imageIndex = 0;
    bool alone = false;
    QList<Message> openMessages;                      // the conversation's open messages
    std::shared_ptr<ChatMessageRepository> repository; // may be null
    QString mediaOrigin;
};
// The tapped picture in the viewer, with the conversation's pictures around it unless it opens
// alone or its message has no service id yet.
Task<void> openTranscriptImage(QPointer<QWidget> view, std::function<ImageViewerController*()> viewer, TranscriptImageTap tap);
// The place of media number mediaIndex among the message's visible images; none when it is not one.
std::optional<int> transcriptVisibleImageIndex(const Message& message, int mediaIndex);
// Media number index of the message (images, clips and files counted together); none past the end.
std::optional<MediaFragment> transcriptMediaAt(const Message& message, int index);
