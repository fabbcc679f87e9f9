#pragma once
// What a text bubble carries around its text: the quote of the message it replies to, an agent
// question in place of the text, a contact card for a profile link, a mini-app card for a
// mini-app link and the preview of a linked page; which of them, and in which order.
//
//   BubbleAnnexes annexes = BubbleAnnexes::of(message, textOf(message), askEnabled);
//   for (BubbleAnnexSlot slot : annexes.order()) place(slot);

#include "app/core/models/agent_ask.h"
#include "app/core/models/message.h"

#include <QString>

#include <optional>
#include <vector>

enum class BubbleAnnexKind { quote, content, question, userCard, zandelCard, linkPreview };

struct BubbleAnnexSlot {
    BubbleAnnexKind kind;
    int spaceAbove = 0; // logical pixels before this view
    int maxWidth = 0;   // 0: the bubble's own width
    bool operator==(const BubbleAnnexSlot&) const = default;
};

inline constexpr int kAnnexCardMaxWidth = 320;
inline constexpr int kAnnexInlineCardMaxWidth = 420;

struct BubbleAnnexes {
    Message message;
    std::optional<AskCardContent> ask;
    std::optional<QString> accountUserId;
    bool bareAccountLink = false;
    std::optional<QString> zandelUrl;
    bool bareZandelLink = false;
    std::optional<QString> zandelTitle;
    std::optional<LinkPreviewFragment> preview;

    static BubbleAnnexes of(const Message& message, const QString& text, bool askEnabled);
    // The views in order: quote, content, question, contact card, mini-app card, preview.
    std::vector<BubbleAnnexSlot> order(bool hasAnswerCallback = true, int cardMaxWidth = kAnnexCardMaxWidth,
                                       int inlineCardMaxWidth = kAnnexInlineCardMaxWidth) const;
};
