#pragma once
// Files on their way out of the composer: staging into the conversation's attachment draft
// (at most 10, the rest dropped with one notice) and shrinking photos before upload (1920 px on
// the longer edge, JPEG 80 or PNG when transparent, kept only when smaller; GIF and animated
// images go unchanged under their sniffed type; EXIF-rotated photos come out upright).
//
//   AttachmentStageResult r = prepareAttachments(container, chatId, pickedFiles);
//   if (r.cutOff) showInfo(appL10n().chatAttachmentCapNotice(kAttachmentCap));
//   CompressedImage small = co_await compressImageForUpload(bytes, "image/jpeg");

#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class ProviderContainer;

inline constexpr int kAttachmentCap = 10;
inline constexpr int kUploadMaxEdge = 1920;
inline constexpr int kUploadJpegQuality = 80;
inline constexpr int64_t kUploadByteThreshold = 512'000;

struct AttachmentStagePlan {
    bool cutOff = false;
    QList<PickedFile> files;
};
AttachmentStagePlan planAttachmentStage(const QList<PickedFile>& draft, const QList<PickedFile>& incoming);

// Staged into the draft, and why some were not.
struct AttachmentRejection {
    enum class Reason { missing, notAFile, unreadable };
    PickedFile file;
    Reason reason = Reason::missing;
};
struct AttachmentStageResult {
    bool cutOff = false; // the cap of 10 dropped some files
    QList<AttachmentRejection> rejected;
};

// The composer's entry point: files picked, pasted or dropped for chatId. Each path is checked
// (an existing, readable regular file; its name and size taken from the disk when missing),
// then staged under the cap. Runs on the UI thread.
AttachmentStageResult prepareAttachments(ProviderContainer& container, const QString& chatId, QList<PickedFile> files);
// True when files were cut off by the cap.
bool stageComposerAttachments(ProviderContainer& container, const QString& chatId, const QList<PickedFile>& files);

struct CompressedImage {
    QByteArray bytes;
    QString mime;
};
std::optional<QString> sniffImageMime(const QByteArray& bytes);
// The worker's body, callable directly.
CompressedImage compressImageBytes(const QByteArray& bytes, const QString& mime, int maxEdge = kUploadMaxEdge,
                                   int quality = kUploadJpegQuality, int64_t threshold = kUploadByteThreshold);
// GIF returns at once; everything else is compressed on a worker.
Task<CompressedImage> compressImageForUpload(QByteArray bytes, QString mime);
