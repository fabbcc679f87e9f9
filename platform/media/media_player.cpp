/*
 * Looks for the GStreamer plugins on disk and makes players through a factory resolved from the
 * media plug-in. create() does not run the availability check itself.
 */
#include "platform/media/media_player.h"

#include "platform/plugins/plugin_library.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

bool gstreamerPlaybackPluginsPresent()
{
    QStringList dirs;
    for (const char* var : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH"})
        dirs += qEnvironmentVariable(var).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& lib : {QStringLiteral("/usr/lib"), QStringLiteral("/usr/lib64"), QStringLiteral("/usr/local/lib")}) {
        dirs << lib + QStringLiteral("/gstreamer-1.0");
        for (const QString& triplet : QDir(lib).entryList({QStringLiteral("*-linux-gnu*")}, QDir::Dirs))
            dirs << lib + QLatin1Char('/') + triplet + QStringLiteral("/gstreamer-1.0");
    }
    // Both libraries must be in the same directory; one in each of two directories does not count.
    for (const QString& dir : dirs)
        if (QFileInfo::exists(dir + QStringLiteral("/libgstplayback.so")) && QFileInfo::exists(dir + QStringLiteral("/libgstaudioconvert.so")))
            return true;
    return false;
}

} // namespace

AudioBackendCheck& audioBackendAvailable()
{
    // Callers get a reference to this variable, so assigning to it replaces the check. The default
    // scans the disk once and keeps its answer.
    static AudioBackendCheck check = [] {
        static const bool present = gstreamerPlaybackPluginsPresent();
        return present;
    };
    return check;
}

std::unique_ptr<MediaPlayer> MediaPlayer::create(Listener listener)
{
    // Resolved once per process; a null result is kept too, so later calls return nullptr without
    // another attempt.
    static const auto factory = reinterpret_cast<MediaPlayerFactory>(
        PluginLibrary::resolve(QStringLiteral(HALVORN_MEDIA_PLUGIN), HALVORN_MEDIA_CREATE));
    if (!factory) return nullptr;
    return std::unique_ptr<MediaPlayer>(factory(&listener));
}
