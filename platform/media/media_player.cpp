#include "platform/media/media_player.h"

#include "platform/plugins/plugin_library.h"

std::unique_ptr<MediaPlayer> MediaPlayer::create(Listener listener)
{
    static const auto factory = reinterpret_cast<MediaPlayerFactory>(
        PluginLibrary::resolve(QStringLiteral(HALVORN_MEDIA_PLUGIN), HALVORN_MEDIA_CREATE));
    if (!factory) return nullptr;
    return std::unique_ptr<MediaPlayer>(factory(&listener));
}
