/*
 * Turns a message's fragments into what its bubble shows. The sticker match is tried first, then a
 * group of attachments, then the first media fragment, and plain text is what remains. Captions
 * and copied text come from the same joining of fragments, and the Markdown test and the width
 * limit serve text bubbles.
 */
#include "app/features/chat/logic/transcript/bubble_content.h"

#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

#include <algorithm>

QString textOf(const Message& message)
{
    // Fragments are joined in order with no separator, and media adds nothing, so a message of
    // pictures alone gives an empty string.
    QString out;
    for (const Fragment& f : message.fragments) {
        if (const auto* t = f.as<TextFragment>()) out += t->text;
        else if (const auto* m = f.as<MentionFragment>()) out += QLatin1Char('@') + m->display.value_or(QString());
        else if (f.as<UnsupportedFragment>()) out += appL10n().previewUnsupported();
    }
    return out;
}

std::optional<QString> captionOf(const Message& message)
{
    // Text of nothing but white space counts as no caption.
    const QString text = textOf(message).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

std::optional<MediaFragment> firstMedia(const Message& message)
{
    for (const Fragment& f : message.fragments)
        if (const auto* m = f.as<MediaFragment>()) return *m;
    return std::nullopt;
}

BubbleContentSpec computeBubbleContent(const Message& message)
{
    if (auto hit = StickerCatalog::matchFragments(message.fragments)) return StickerContentSpec{*hit};
    std::vector<MediaFragment> media;
    for (const Fragment& f : message.fragments)
        if (const auto* m = f.as<MediaFragment>()) media.push_back(*m);
    const auto stackable = [](const MediaFragment& m) {
        return m.kind == QLatin1String("image") || m.kind == QLatin1String("file") || m.kind == QLatin1String("video");
    };
    // One fragment of another kind turns the grouping off: an image followed by audio falls
    // through to the first media below and becomes an image bubble.
    if (media.size() > 1 && std::all_of(media.begin(), media.end(), stackable)) {
        AttachmentsContentSpec spec;
        // The order is kept within each of the two lists, but not between them.
        for (const MediaFragment& m : media) (m.kind == QLatin1String("image") ? spec.images : spec.others).push_back(m);
        spec.caption = captionOf(message);
        return spec;
    }
    if (media.empty()) return TextContentSpec{};
    const MediaFragment& first = media.front();
    if (first.kind == QLatin1String("image")) return ImageContentSpec{first, captionOf(message)};
    if (first.kind == QLatin1String("audio")) return AudioContentSpec{first};
    if (first.kind == QLatin1String("file") || first.kind == QLatin1String("video"))
        return FileContentSpec{first, captionOf(message)};
    // Media of an unknown kind ends up as a text bubble.
    return TextContentSpec{};
}

bool bubbleLooksLikeMarkdown(const QString& text)
{
    // With the multiline option ^ matches at each line start, so a list or heading further down
    // counts too.
    static const QRegularExpression pattern(
        QStringLiteral(R"((\*\*|__|~~|`|\[[^\]]+\]\(|^\s{0,3}#{1,6} |^\s*[-*+] |^\s*\d+\. |^\s*>|\||/[a-z]))"),
        QRegularExpression::MultilineOption);
    if (text.size() < 2) return false;
    return pattern.match(text).hasMatch();
}

namespace {

bool bubbleContentHasUrl(const QString& text)
{
    static const QRegularExpression url(QStringLiteral(R"((https?://|www\.)\S)"),
                                        QRegularExpression::CaseInsensitiveOption);
    return url.match(text).hasMatch();
}

} // namespace

bool rendersAsMarkdown(const Message& message, bool isMine, const QString& text)
{
    const bool streaming = !isMine && message.streaming.status == StreamingStatus::streaming;
    return streaming || bubbleLooksLikeMarkdown(text) || bubbleContentHasUrl(text);
}

double textBubbleMaxWidth(double available, bool cardMessage, bool withLinkPreview)
{
    // At 1000 wide, plain text gets min(850, 760) = 760 and a card 348; at 400 wide both get 340.
    const double cap = cardMessage ? (withLinkPreview ? 28 + 420 : 28 + 320) : 760;
    return std::min(0.85 * available, cap);
}
