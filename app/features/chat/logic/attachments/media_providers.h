#pragma once
// The application's one opened-file cache and one voice player, shared by every transcript so
// a clip plays on when its conversation closes; tests override them.

#include "app/features/chat/logic/attachments/open_file_cache.h"
#include "app/features/chat/logic/attachments/voice_playback.h"

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <memory>

extern const Provider<std::shared_ptr<OpenFileCache>> openFileCacheProvider;
extern const Provider<std::shared_ptr<VoicePlayback>> voicePlaybackProvider;
extern const Provider<std::shared_ptr<VoiceClips>> voiceClipsProvider;
