#pragma once
// The annexes of a text bubble, measured and painted with the row: the reply quote above the
// text, then the contact or mini-app card and the link preview card below it. A click on a
// card gives the link it opens (the profile deep link, the mini-app or the page). The contact
// card shows the user's avatar and, for an agent, the agent badge; the mini-app card the name
// and icon the mini app's page declares, with its host beneath when that differs.

#include "app/core/text/zandel_identity.h"
#include "app/core/theme/app_palette.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/logic/writing_aids/bubble_annexes.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

// Link-preview thumbnails for painting: a picture already decoded, else a load is started and
// the owner repaints once it is in.
class AnnexImageSource {
public:
    virtual ~AnnexImageSource() = default;
    // Decoded to cover px x px device pixels; none while loading or after a failure.
    virtual std::optional<QImage> thumbnail(const QString& url, int px) = 0;
    virtual bool failed(const QString& url) const = 0;
};

// What the bubble knows beyond the message: the quote's sender name, the quoted message's
// preview when the reference carries no fragments, and users' names for contact cards.
struct BubbleAnnexNames {
    std::optional<QString> quoteName;
    std::optional<QString> quotedPreview;
    QHash<QString, QString> users; // user id -> name
    QHash<QString, UnifiedAvatarOptions> userAvatars; // user id -> the contact card's avatar
    QHash<QString, ZandelIdentity> zandelIdentities;  // mini-app origin -> its declared identity
};

class BubbleAnnexLayout {
public:
    static constexpr int kThumbnailSize = 56;
    static constexpr int kCardAvatarSize = 32;
    static constexpr int kZandelIconSize = 24;

    BubbleAnnexLayout(const Message& message, const QString& text, const AppPalette& palette, int maxWidth,
                      const BubbleAnnexNames& names = {});

    const BubbleAnnexes& annexes() const { return annexes_; }
    bool showsContent() const;
    // Places the quote at top; returns the space it takes (with the gap below it).
    int layoutQuote(int left, int top);
    // Places the cards from top on; widens width to the widest card; returns the new bottom.
    int layoutCards(int left, int top, int& width);
    void translate(QPoint by);
    // cardAvatar: the contact card avatar's picture and look; none paints its monogram.
    void paint(QPainter& p, AnnexImageSource* images = nullptr, const AvatarPaintState* cardAvatar = nullptr) const;
    // The contact card's name: the user's name, else the user id.
    QString userCardName() const;
    const UnifiedAvatarOptions& userCardAvatar() const { return userCardAvatar_; }
    // The mini-app card: its name and the host line (empty: none).
    const QString& zandelCardName() const { return zandelName_; }
    const QString& zandelCardHost() const { return zandelHost_; }
    std::optional<QString> linkAt(QPoint point) const;

    QString quoteName() const { return quoteName_; }
    QString quotePreview() const { return quotePreview_; }
    QRect quoteRect() const { return quote_; }
    QRect userCardRect() const { return userCard_; }
    QRect zandelCardRect() const { return zandelCard_; }
    QRect previewRect() const { return preview_; }

private:
    void paintThumbnail(QPainter& p, const QRect& box, const QString& url, AnnexImageSource* images) const;
    void paintContactCard(QPainter& p, const AvatarPaintState* cardAvatar) const;
    void paintZandelCard(QPainter& p, AnnexImageSource* images) const;

    const AppPalette& palette_;
    int maxWidth_;
    BubbleAnnexes annexes_;
    std::vector<BubbleAnnexSlot> order_;
    QString quoteName_;
    QString userCardName_;
    UnifiedAvatarOptions userCardAvatar_;
    QString zandelName_;
    QString zandelHost_;
    QString zandelIcon_;
    QString quotePreview_;
    QRect quote_;
    QRect userCard_;
    QRect zandelCard_;
    QRect preview_;
    QRect previewText_;
};
