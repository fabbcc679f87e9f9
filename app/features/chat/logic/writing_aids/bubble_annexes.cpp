/*
 * Decides what goes around a bubble's text in two steps: of() reads the text and fragments and
 * records what was found, and order() turns those facts into a list of views with spacing and
 * width. order() must see the facts unchanged, since the bare-link flags decide whether the text
 * itself is shown.
 */
#include "app/features/chat/logic/writing_aids/bubble_annexes.h"

#include "app/core/text/zandel_link.h"
#include "app/features/chat/logic/writing_aids/link_preview.h"

BubbleAnnexes BubbleAnnexes::of(const Message& message, const QString& text, bool askEnabled)
{
    BubbleAnnexes a;
    a.message = message;
    // A parsed question returns at once, so links and previews are not looked for.
    if (askEnabled) {
        if (auto ask = parseAskCard(text)) {
            a.ask = std::move(ask);
            return a;
        }
    }
    a.accountUserId = firstAccountLinkUserId(text);
    a.bareAccountLink = a.accountUserId && isBareAccountLink(text);
    // An account link takes precedence: the mini-app link is searched for only without one.
    if (!a.accountUserId) {
        a.zandelUrl = firstZandelUrl(text);
        a.bareZandelLink = a.zandelUrl && text.trimmed() == *a.zandelUrl;
    }
    std::optional<LinkPreviewFragment> preview;
    for (const Fragment& f : message.fragments)
        if (const auto* p = f.as<LinkPreviewFragment>()) {
            preview = *p;
            break;
        }
    // A preview of a mini-app page only lends its title to the card.
    const bool ofZandel = a.zandelUrl && preview && isZandelUrl(preview->url);
    if (preview && !linkPreviewRedundantWithUserCard(a.accountUserId, preview->url) && !ofZandel) a.preview = preview;
    if (ofZandel) a.zandelTitle = preview->title;
    return a;
}

std::vector<BubbleAnnexSlot> BubbleAnnexes::order(bool hasAnswerCallback, int cardMaxWidth, int inlineCardMaxWidth) const
{
    std::vector<BubbleAnnexSlot> out;
    const bool bare = bareAccountLink || bareZandelLink;
    if (message.replyTo) out.push_back({BubbleAnnexKind::quote, 0, 0});
    // The first view sits flush at the top; under a quote it gets 8. A reply that is just an
    // account link gives the quote at 0 and the card at 8.
    const int afterQuote = message.replyTo ? 8 : 0;
    if (!bare && !ask) out.push_back({BubbleAnnexKind::content, afterQuote, 0});
    if (ask && hasAnswerCallback) out.push_back({BubbleAnnexKind::question, out.empty() ? 0 : afterQuote, cardMaxWidth});
    if (accountUserId) out.push_back({BubbleAnnexKind::userCard, bareAccountLink ? afterQuote : 8, cardMaxWidth});
    if (zandelUrl) out.push_back({BubbleAnnexKind::zandelCard, bareZandelLink ? afterQuote : 8, cardMaxWidth});
    if (preview) out.push_back({BubbleAnnexKind::linkPreview, 8, inlineCardMaxWidth});
    return out;
}
