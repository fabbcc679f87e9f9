#pragma once
// What a bubble holds: its content kind, its text as copied and forwarded, its caption and first
// media, and whether its text is drawn as Markdown.

#include "app/core/models/message.h"
#include "app/core/stickers/sticker_catalog.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

struct StickerContentSpec {
    StickerHit hit;
};
struct AttachmentsContentSpec {
    std::vector<MediaFragment> images;
    std::vector<MediaFragment> others;
    std::optional<QString> caption;
};
struct ImageContentSpec {
    MediaFragment image;
    std::optional<QString> caption;
};
struct AudioContentSpec {
    MediaFragment audio;
};
struct FileContentSpec {
    MediaFragment file;
    std::optional<QString> caption;
};
struct TextContentSpec {};

using BubbleContentSpec = std::variant<StickerContentSpec, AttachmentsContentSpec, ImageContentSpec, AudioContentSpec,
                                       FileContentSpec, TextContentSpec>;

QString textOf(const Message& message);
std::optional<QString> captionOf(const Message& message);
std::optional<MediaFragment> firstMedia(const Message& message);
BubbleContentSpec computeBubbleContent(const Message& message);

bool bubbleLooksLikeMarkdown(const QString& text);
// Markdown when the text looks like it, holds a link, or is someone else's reply still arriving.
bool rendersAsMarkdown(const Message& message, bool isMine, const QString& text);

// The widest a text bubble may grow in a transcript of the given width: 348 or 448 for a card
// message without reply, else 760, never more than 0.85 of the width.
double textBubbleMaxWidth(double available, bool cardMessage, bool withLinkPreview);
