#pragma once
// Files on the way to a forward: the caption that goes with them (the MIME table of file
// extensions is the composer's), image-name tests, and temporary copies of pulled media and records, each in a
// "fwd_" folder of its own so that one forward never replaces a file another still sends.

#include "app/features/chat/logic/composer/composer_attachments.h"
#include "app/features/chat/logic/outbound/caption_content.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace forward_caption {
// The trimmed text as one text fragment; the empty caption when blank or missing.
CaptionContent text(const std::optional<QString>& text);
// The fragments without their trailing blank text fragments, with the mentions.
CaptionContent composed(std::vector<Fragment> fragments, std::vector<MentionFragment> mentions);
} // namespace forward_caption

bool isForwardImageExt(const QString& fileName);
QString forwardImageMimeFromName(const QString& fileName);
// The file-name part of a local path, with the platform's path rules.
QString forwardFileNameOfPath(const QString& path);

// Creates a new folder "fwd_<µs>" (with a number added when that one exists) in tempDir; empty
// on failure.
QString createForwardFolder(const QString& tempDir);
// Forward attachment names: path separators, reserved and control characters become "_",
// trimmed, "forward" when nothing is left.
QString sanitizeForwardAttachmentName(const QString& name);
// Writes the bytes as the (cleaned) name inside a new "fwd_" folder; throws std::runtime_error.
QString writeForwardTemp(const QByteArray& bytes, const QString& name, const QString& tempDir);
// A downloaded single file: "fwd_<µs>_" and the name with all but [A-Za-z0-9._-] made "_",
// inside a "fwd_" folder of its own; throws std::runtime_error.
QString writeTempForForward(const QByteArray& bytes, const QString& fileName, const QString& tempDir);
// The system's temporary folder.
QString forwardTempDir();
