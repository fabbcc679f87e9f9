/*
 * Builds the shared voice player, voice clips and attachment clipboard, and writes file lists to
 * the system clipboard. The clipboard provider passes writeAttachmentFileList in as the writer,
 * next to the open file cache and the temporary folder.
 */
#include "app/features/chat/logic/attachments/media_providers.h"


#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

const Provider<std::shared_ptr<VoicePlayback>> voicePlaybackProvider{
    "voicePlayback", [](Ref&) { return std::make_shared<VoicePlayback>(std::make_shared<QtAudioOutput>()); }};

const Provider<std::shared_ptr<VoiceClips>> voiceClipsProvider{"voiceClips", [](Ref& ref) {
    std::shared_ptr<VoicePlayback> playback = ref.watch(voicePlaybackProvider);
    // The clips keep their player alive.
    auto* clips = new VoiceClips(*playback);
    // VoiceClips is built on a plain reference, so the deleter holds the player and lets go of it
    // only after the clips are deleted.
    return std::shared_ptr<VoiceClips>(clips, [playback](VoiceClips* c) { delete c; });
}};

Task<bool> writeAttachmentFileList(QStringList paths)
{
    QClipboard* board = QGuiApplication::clipboard();
    if (paths.isEmpty() || !board) co_return false;
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    QByteArray gnome = "copy";
    for (const QString& p : paths) {
        urls << QUrl::fromLocalFile(p);
        gnome += '\n' + urls.back().toEncoded();
    }
    mime->setUrls(urls);
    mime->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    // The clipboard takes ownership of mime, so it is not deleted here.
    board->setMimeData(mime);
    co_return true;
}

const Provider<std::shared_ptr<AttachmentClipboard>> attachmentClipboardProvider{"attachmentClipboard", [](Ref& ref) {
    return std::make_shared<AttachmentClipboard>(ref.watch(openFileCacheProvider), QDir::tempPath(), writeAttachmentFileList);
}};
