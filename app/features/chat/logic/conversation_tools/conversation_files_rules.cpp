#include "app/features/chat/logic/conversation_tools/conversation_files_rules.h"

#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <array>
#include <utility>

DownloadKind downloadKindFromName(const QString& name)
{
    static const std::array<std::pair<DownloadKind, QStringList>, 8> endings{{
        {DownloadKind::image, {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic", ".heif"}},
        {DownloadKind::audio, {".mp3", ".wav", ".m4a", ".aac", ".ogg", ".flac"}},
        {DownloadKind::video, {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm"}},
        {DownloadKind::pdf, {".pdf"}},
        {DownloadKind::doc, {".doc", ".docx", ".rtf", ".md", ".markdown", ".txt"}},
        {DownloadKind::sheet, {".xls", ".xlsx", ".csv", ".numbers"}},
        {DownloadKind::slides, {".ppt", ".pptx", ".key"}},
        {DownloadKind::archive, {".zip", ".rar", ".7z", ".tar", ".gz"}},
    }};
    const QString lower = name.toLower();
    for (const auto& [kind, list] : endings)
        for (const QString& ending : list)
            if (lower.endsWith(ending)) return kind;
    return DownloadKind::other;
}

QString downloadKindLabel(DownloadKind kind)
{
    const AppLocalizations& l = appL10n();
    switch (kind) {
    case DownloadKind::image: return l.imageViewerDefaultTitle();
    case DownloadKind::audio: return l.downloadsKindAudio();
    case DownloadKind::video: return l.downloadsKindVideo();
    case DownloadKind::pdf: return QStringLiteral("PDF");
    case DownloadKind::doc: return l.downloadsKindDoc();
    case DownloadKind::sheet: return l.downloadsKindSheet();
    case DownloadKind::slides: return l.downloadsKindSlides();
    case DownloadKind::archive: return l.downloadsKindArchive();
    case DownloadKind::other: return l.downloadsKindOther();
    }
    return {};
}

QString downloadCategoryLabel(DownloadCategory category)
{
    const AppLocalizations& l = appL10n();
    switch (category) {
    case DownloadCategory::all: return l.downloadsFilterAll();
    case DownloadCategory::image: return l.imageViewerDefaultTitle();
    case DownloadCategory::media: return l.downloadsFilterMedia();
    case DownloadCategory::document: return l.downloadsKindDoc();
    case DownloadCategory::archive: return l.downloadsKindArchive();
    case DownloadCategory::other: return l.downloadsFilterOther();
    case DownloadCategory::sticker: return l.downloadsFilterSticker();
    }
    return {};
}

QString humanFileSize(int64_t bytes)
{
    if (bytes < 1) return {};
    static const char* units[] = {"B", "KB", "MB", "GB"};
    double v = static_cast<double>(bytes);
    int i = 0;
    while (v >= 1024 && i < 3) {
        v /= 1024;
        ++i;
    }
    const QString number = i == 0 ? QString::number(bytes) : QString::number(v, 'f', v < 100 ? 1 : 0);
    return number + QLatin1Char(' ') + QLatin1String(units[i]);
}

QString downloadTimeLabel(int64_t timeMs, int64_t nowMs)
{
    if (timeMs <= 0) return {};
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(timeMs);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    const QLocale locale;
    if (at.date().year() == now.date().year())
        return at.toString(QStringLiteral("M/d")) + QLatin1Char(' ') + locale.toString(at.time(), QStringLiteral("HH:mm"));
    return locale.toString(at.date(), QLocale::ShortFormat);
}

QList<DownloadCategory> conversationFileFilters()
{
    return {DownloadCategory::all, DownloadCategory::image, DownloadCategory::media,
            DownloadCategory::document, DownloadCategory::archive, DownloadCategory::other};
}

DownloadKind conversationFileKind(const ConversationFile& file)
{
    const QString& kind = file.fragment.kind;
    if (kind == u"image") return DownloadKind::image;
    if (kind == u"audio") return DownloadKind::audio;
    if (kind == u"video") return DownloadKind::video;
    return downloadKindFromName(file.name());
}

DownloadCategory downloadCategoryOf(DownloadKind kind)
{
    switch (kind) {
    case DownloadKind::image: return DownloadCategory::image;
    case DownloadKind::audio:
    case DownloadKind::video: return DownloadCategory::media;
    case DownloadKind::pdf:
    case DownloadKind::doc:
    case DownloadKind::sheet:
    case DownloadKind::slides: return DownloadCategory::document;
    case DownloadKind::archive: return DownloadCategory::archive;
    case DownloadKind::other: return DownloadCategory::other;
    }
    return DownloadCategory::other;
}

QList<ConversationFile> filterConversationFiles(const QList<ConversationFile>& files, DownloadCategory filter)
{
    if (filter == DownloadCategory::all) return files;
    QList<ConversationFile> out;
    for (const ConversationFile& f : files)
        if (downloadCategoryOf(conversationFileKind(f)) == filter) out.append(f);
    return out;
}

QString conversationFileSubtitle(const ConversationFile& file, int64_t nowMs)
{
    QStringList parts{downloadKindLabel(conversationFileKind(file))};
    if (file.fragment.size && *file.fragment.size > 0) parts << humanFileSize(*file.fragment.size);
    const QString time = downloadTimeLabel(file.emittedAt, nowMs);
    if (!time.isEmpty()) parts << time;
    return parts.join(QStringLiteral(" · "));
}

QString conversationFileDownloadName(const QList<Chat>& chats, const QString& chatId, const ConversationFile& file)
{
    Message message;
    message.chatId = chatId;
    message.emittedAt = file.emittedAt;
    return expectedChatDownloadName(chats, file.fragment, message, file.positionOfKind);
}

QList<ConversationFileAction> conversationFileActions(const ConversationFile& file, bool downloadedBefore)
{
    using A = ConversationFileAction;
    const bool isFile = file.fragment.kind == u"file";
    QList<A> actions;
    if (isFile) actions << A::copyFile;
    actions << A::forward;
    actions << (isFile && downloadedBefore ? A::reveal : A::download);
    if (!file.messageId.isEmpty()) actions << A::locate;
    return actions;
}
