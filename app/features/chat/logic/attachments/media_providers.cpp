#include "app/features/chat/logic/attachments/media_providers.h"

#include "app/core/network/env.h"

#include <QDir>

const Provider<std::shared_ptr<OpenFileCache>> openFileCacheProvider{"openFileCache", [](Ref&) {
    return std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = QDir(QDir::tempPath()).filePath(QStringLiteral("open_files")),
                                                                .mediaOrigin = Env::mediaOrigin()});
}};

const Provider<std::shared_ptr<VoicePlayback>> voicePlaybackProvider{
    "voicePlayback", [](Ref&) { return std::make_shared<VoicePlayback>(std::make_shared<QtAudioOutput>()); }};

const Provider<std::shared_ptr<VoiceClips>> voiceClipsProvider{"voiceClips", [](Ref& ref) {
    std::shared_ptr<VoicePlayback> playback = ref.watch(voicePlaybackProvider);
    // The clips keep their player alive.
    auto* clips = new VoiceClips(*playback);
    return std::shared_ptr<VoiceClips>(clips, [playback](VoiceClips* c) { delete c; });
}};
