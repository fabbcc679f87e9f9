#pragma once
// The composer's attachment rules: the size and count limits, the MIME tables, which names
// count as images, sorting dropped entries into folders and files, and staging into the
// conversation's list.

#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/core/stickers/collected_sticker_store.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>

inline constexpr int64_t kComposerMaxAttachmentBytes = 104'857'600;
inline constexpr int kComposerMaxAttachments = 10;

// Lower-cased text after the last "."; empty without one.
QString composerFileExtension(const QString& name);
// The image picker's extensions and the tray's test: jpg jpeg png gif webp heic heif bmp.
const QStringList& composerImageExtensions();
// The attach dialog shows a thumbnail for fewer kinds: png jpg jpeg gif webp heic.
bool isAttachDialogImageName(const QString& name);
QString mimeForImageExt(const QString& name);
QString mimeForFileExt(const QString& name);

// A file reference for a local path: its name and, when it can be read, its length.
PickedFile pickedFileForPath(const QString& path);

// (folders, files), each in the given order; links are followed and a missing path is a file.
std::pair<QList<PickedFile>, QList<PickedFile>> partitionDroppedEntries(const QList<PickedFile>& entries);

struct StagedResult {
    QList<PickedFile> staged;
    bool cutOff = false; // some files did not fit into the limit
};
StagedResult stageWithinLimit(const QList<PickedFile>& current, const QList<PickedFile>& added);

// The collected stickers the picker shows, as files: completed downloads with a local copy
// whose names are marked, the most recently marked first, or by file name.
QStringList collectedStickerFiles(const std::vector<DownloadItem>& downloads, const QStringList& marked, StickerSortMode mode);

// "<dir>/paste-<ms>.<ext>".
QString pastedImagePath(const QString& dir, int64_t nowMs, const QString& ext);
