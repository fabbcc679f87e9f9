#pragma once
// The application's one attachment clipboard and voice player, shared by every transcript so
// a clip plays on when its conversation closes; tests override them.

#include "app/features/chat/logic/attachments/attachment_clipboard.h"
#include "app/core/files/open_file_cache.h"
#include "app/features/chat/logic/attachments/voice_playback.h"

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <memory>

extern const Provider<std::shared_ptr<VoicePlayback>> voicePlaybackProvider;
// One clipboard for every screen that copies attachments as files: its copies take turns, so
// one screen's clean-up never deletes the file another just put on the clipboard.
extern const Provider<std::shared_ptr<AttachmentClipboard>> attachmentClipboardProvider;
// Puts the paths on the clipboard as a file list, in the standard and the GNOME form.
Task<bool> writeAttachmentFileList(QStringList paths);
extern const Provider<std::shared_ptr<VoiceClips>> voiceClipsProvider;
