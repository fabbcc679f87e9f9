#pragma once
// The measures of media in the transcript: image boxes, attachment grids, file cards, file-type
// slugs and tints, voice durations and waveform bars, and the tags of images in a collection.

#include "app/core/models/message.h"
#include "app/core/providers/file_upload_provider.h" // attachmentUploadKey
#include "app/core/theme/file_types.h"         // fileTypeSlug, fileTypeTint

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

// --- image bubble ---
inline constexpr double kImageBubbleMaxHeight = 240;
inline constexpr double kImageBubbleMinEdge = 96;
// The on-screen box of an image: its natural logical size, at least 96 on the longer edge, at
// most 0.6 x window wide and 240 high, never distorted; 4:3 without dimensions.
QSizeF imageBubbleSize(std::optional<QSize> source, double windowWidth, double devicePixelRatio);
// The fragment's dimensions when both are at least 1, else the probed ones.
std::optional<QSize> imageSourceDims(const MediaFragment& image, std::optional<QSize> probed);
QString chatImageHeroTag(const QString& messageId, int index);
// The image fragments a viewer may show: every image of an attachments message, else the first
// media when it is an image.
std::vector<MediaFragment> visibleImagesOf(const Message& message);

// --- attachment stacks ---
inline constexpr int kAttachmentTile = 78;
inline constexpr int kAttachmentGap = 4;
int attachmentGridColumns(int imageCount);
// Tile rectangles from the grid's top-left corner, row by row.
std::vector<QRect> attachmentGridTiles(int imageCount);
// "1023B", "1.0KB", "2048.0MB"; empty without a size.
QString attachmentFileSizeText(std::optional<int64_t> bytes);

// --- file cards ---
inline constexpr int kFileCardMinWidth = 200;
int fileCardMaxWidth(double windowWidth);

// --- voice ---
inline constexpr int kVoiceBars = 12;
inline constexpr int kVoiceSpinnerDelayMs = 200;
// Whole seconds, half up; 0 without a duration.
int voiceDurationSeconds(std::optional<int64_t> durationMs);
QString voiceDurationText(std::optional<int64_t> durationMs);
int voiceBarHeight(int index);
// How many bars are lit: max(1, ceil(p x 12)) with a progress, else all or none by active.
int voiceLitBars(std::optional<double> progress, bool active);
