/*
 * Works out where a message's quote, cards and link preview go in a bubble, paints them and maps
 * clicks to links. The constructor settles the names, quote text and icon address; layoutQuote and
 * layoutCards then store rectangles, which translate can shift and which paint and linkAt read.
 * Layout therefore has to come before painting or hit testing. A null rectangle stands for an
 * annex that was not placed, so it is neither drawn nor clickable. Preview texts are measured in
 * layout and again in paint, and the two must agree.
 */
#include "app/features/chat/presentation/writing_aids/bubble_annex_layout.h"

#include "app/core/links/deep_link_checks.h"
#include "app/core/text/message_preview.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/zandel_favicon.h"
#include "app/core/widgets/shared/zandel_tile.h"
#include "app/features/chat/presentation/writing_aids/link_preview_card.h"
#include "app/l10n/app_localizations.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// Fixed rather than measured: paint puts the name and the preview into it as one elided line each.
constexpr int kAnnexQuoteHeight = 38;
// Holds the avatar band down to the divider at 44 and the 16 px label that starts at 46 and ends
// at 62.
constexpr int kAnnexContactHeight = 64;

bool annexHas(const std::vector<BubbleAnnexSlot>& order, BubbleAnnexKind kind)
{
    return std::any_of(order.begin(), order.end(), [kind](const BubbleAnnexSlot& s) { return s.kind == kind; });
}

// The first slot of the kind decides; a kind that is not in the order gets no gap.
int annexSpaceAbove(const std::vector<BubbleAnnexSlot>& order, BubbleAnnexKind kind)
{
    for (const BubbleAnnexSlot& s : order)
        if (s.kind == kind) return s.spaceAbove;
    return 0;
}

QFont annexBold()
{
    QFont f = AppTextStyles::bodyMedium().font();
    f.setWeight(QFont::DemiBold);
    return f;
}

// The link glyph of a thumbnail that failed: two links of a chain at 45 degrees.
void annexLinkGlyph(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.translate(box.center());
    p.rotate(-45);
    p.setPen(QPen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    // With the origin at the box centre the links span x from -9 to 1 and from -1 to 9, so they
    // overlap by 2 px in the middle and the rotation keeps the glyph centred.
    p.drawRoundedRect(QRectF(-9, -3.5, 10, 7), 3.5, 3.5);
    p.drawRoundedRect(QRectF(-1, -3.5, 10, 7), 3.5, 3.5);
    p.restore();
}

void annexCard(QPainter& p, const QRect& box, const AppPalette& palette)
{
    p.setPen(QPen(palette.border(), 0.5));
    p.setBrush(palette.surface());
    // The half-pixel inset keeps the outline, which Qt centres on the path, inside the box.
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace

// The palette is kept by reference, so it must outlive the layout. maxWidth caps the quote and the
// cards alike.
BubbleAnnexLayout::BubbleAnnexLayout(const Message& message, const QString& text, const AppPalette& palette, int maxWidth,
                                     const BubbleAnnexNames& names)
    : palette_(palette), maxWidth_(maxWidth), annexes_(BubbleAnnexes::of(message, text, false))
{
    order_ = annexes_.order(false);
    if (message.replyTo) {
        quoteName_ = names.quoteName.value_or(message.replyTo->nickName.value_or(QString()));
        quotePreview_ = previewFromFragments(message.replyTo->fragments);
        // The supplied preview counts only when the reference has no fragments at all. Fragments
        // that yield an empty text go straight to the placeholder below, as does a supplied
        // preview that is empty.
        if (message.replyTo->fragments.empty() && names.quotedPreview) quotePreview_ = *names.quotedPreview;
        if (quotePreview_.isEmpty()) quotePreview_ = appL10n().chatReplyPreviewEmpty();
    }
    if (annexes_.accountUserId) {
        const QString& id = *annexes_.accountUserId;
        userCardName_ = names.users.value(id).trimmed();
        // A name made of blanks is empty after trimming, so it also falls back to the id.
        if (userCardName_.isEmpty()) userCardName_ = id;
        userCardAvatar_ = names.userAvatars.value(id);
        // Only a missing avatar entry takes its name from the users table; a supplied one keeps
        // its own. Tone key and size are overwritten in both cases, the size to match the box that
        // paintContactCard draws into.
        if (!names.userAvatars.contains(id)) userCardAvatar_.name = names.users.value(id).trimmed();
        userCardAvatar_.toneKey = id;
        userCardAvatar_.size = kCardAvatarSize;
    }
    if (annexes_.zandelUrl) {
        const QString& url = *annexes_.zandelUrl;
        const QString host = QUrl(url).host();
        // Looked up by origin, so the pages of one mini app share an identity. An unknown origin
        // gives a default one, and the calls below run either way.
        const ZandelIdentity identity = names.zandelIdentities.value(zandelOriginUrl(url));
        zandelName_ = resolveZandelName(annexes_.zandelTitle.value_or(QString()), host, identity);
        // Left empty when the name is already the host, which would otherwise appear twice on the
        // card.
        if (zandelName_ != host) zandelHost_ = host;
        zandelIcon_ = zandelIconSource(identity.iconUrl, url);
    }
}

QString BubbleAnnexLayout::userCardName() const { return userCardName_; }

bool BubbleAnnexLayout::showsContent() const
{
    return annexHas(order_, BubbleAnnexKind::content);
}

int BubbleAnnexLayout::layoutQuote(int left, int top)
{
    if (!annexHas(order_, BubbleAnnexKind::quote)) return 0;
    const QFontMetrics fm(AppTextStyles::bodySmall().font());
    // At least 120 wide but never wider than maxWidth_: texts of 60 and 90 px give 110, raised to
    // 120, and a 300 px text under a limit of 240 gives 240. Paint allows the text the box width
    // less 16, so a box sized by its text does not elide it.
    const int w = std::min(maxWidth_, std::max(120, std::max(fm.horizontalAdvance(quoteName_), fm.horizontalAdvance(quotePreview_)) + 20));
    quote_ = QRect(left, top, w, kAnnexQuoteHeight);
    return kAnnexQuoteHeight + 8;
}

int BubbleAnnexLayout::layoutCards(int left, int top, int& width)
{
    int y = top;
    const auto place = [&](BubbleAnnexKind kind, int cap, int height) {
        // The first card sits flush at top when no text precedes it; a later card, or a first one
        // below text, keeps the gap of its slot.
        const int above = y == top && !showsContent() ? 0 : annexSpaceAbove(order_, kind);
        const QRect box(left, y + above, std::min(maxWidth_, cap), height);
        // QRect::bottom() is the last row inside the box, hence the 1: a 64 px card at 10 ends at
        // 73 and the next one starts from 74.
        y = box.bottom() + 1;
        width = std::max(width, box.width());
        return box;
    };
    // The stacking order of the cards is the order of these blocks; order_ only supplies the gaps.
    if (annexes_.accountUserId) userCard_ = place(BubbleAnnexKind::userCard, kAnnexCardMaxWidth, kAnnexContactHeight);
    if (annexes_.zandelUrl) zandelCard_ = place(BubbleAnnexKind::zandelCard, kAnnexCardMaxWidth, kAnnexContactHeight);
    if (annexes_.preview) {
        const int w = std::min(maxWidth_, kAnnexInlineCardMaxWidth);
        // 20 is the side padding and 66 the room for the picture: a 300 px card leaves 214 px for
        // text with a picture and 280 without.
        const int textW = w - 20 - (annexes_.preview->imageUrl ? 66 : 0);
        const QFontMetrics bold(annexBold());
        const QFontMetrics small(AppTextStyles::bodySmall().font());
        // Starts with 8 px of padding above and below; the text lines are added to it.
        int h = 16;
        // The 1000 px tall probe gives the full wrapped height, which is then cut to two lines.
        if (annexes_.preview->title)
            h += std::min(bold.lineSpacing() * 2, bold.boundingRect(QRect(0, 0, textW, 1000), Qt::TextWordWrap, *annexes_.preview->title).height());
        if (annexes_.preview->description)
            h += std::min(small.lineSpacing() * 2, small.boundingRect(QRect(0, 0, textW, 1000), Qt::TextWordWrap, *annexes_.preview->description).height());
        // The host line is reserved even when there is neither title nor description.
        h += small.lineSpacing();
        // A picture needs 72: its 56 px plus 8 above and below.
        h = std::max(h, annexes_.preview->imageUrl ? 72 : 40);
        preview_ = place(BubbleAnnexKind::linkPreview, kAnnexInlineCardMaxWidth, h);
        previewText_ = QRect(preview_.left() + 10 + (annexes_.preview->imageUrl ? 66 : 0), preview_.top() + 8, textW, h - 16);
    }
    return y;
}

void BubbleAnnexLayout::translate(QPoint by)
{
    // previewText_ has to move along with preview_, because paint reads the text position from it
    // instead of deriving it from the card.
    for (QRect* r : {&quote_, &userCard_, &zandelCard_, &preview_, &previewText_})
        if (!r->isNull()) r->translate(by);
}

void BubbleAnnexLayout::paint(QPainter& p, AnnexImageSource* images, const AvatarPaintState* cardAvatar) const
{
    // The matching restore keeps the fonts, pens and render hint set here from leaking into
    // whatever the row paints next.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QFont small = AppTextStyles::bodySmall().font();
    const QFontMetrics sfm(small);
    if (!quote_.isNull()) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette_.tintSubtle());
        p.drawRoundedRect(quote_, 6, 6);
        p.setBrush(palette_.accent());
        // Inset by 6 at both ends, so the bar is 26 px tall in the 38 px box.
        p.drawRoundedRect(QRect(quote_.left() + 4, quote_.top() + 6, 3, quote_.height() - 12), 1.5, 1.5);
        p.setFont(small);
        int ty = quote_.top() + 3;
        const int tw = quote_.width() - 16;
        // Without a name ty stays put and the preview moves up to the first line.
        if (!quoteName_.isEmpty()) {
            p.setPen(palette_.accent());
            p.drawText(QRect(quote_.left() + 12, ty, tw, sfm.height()), Qt::AlignLeft, sfm.elidedText(quoteName_, Qt::ElideRight, tw));
            ty += sfm.height();
        }
        p.setPen(palette_.textSecondary());
        p.drawText(QRect(quote_.left() + 12, ty, tw, sfm.height()), Qt::AlignLeft, sfm.elidedText(quotePreview_, Qt::ElideRight, tw));
    }
    if (!userCard_.isNull()) paintContactCard(p, cardAvatar);
    if (!zandelCard_.isNull()) paintZandelCard(p, images);
    if (!preview_.isNull()) {
        annexCard(p, preview_, palette_);
        const LinkPreviewFragment& lp = *annexes_.preview;
        if (lp.imageUrl) paintThumbnail(p, QRect(preview_.left() + 8, preview_.top() + 8, kThumbnailSize, kThumbnailSize), *lp.imageUrl, images);
        int ty = previewText_.top();
        const QFontMetrics bold(annexBold());
        if (lp.title) {
            // The same measurement as in layoutCards, so a change to the font, width or line cap
            // belongs in both. drawText clips to this rectangle, which is what hides a third line.
            const QRect r(previewText_.left(), ty, previewText_.width(),
                          std::min(bold.lineSpacing() * 2, bold.boundingRect(QRect(0, 0, previewText_.width(), 1000), Qt::TextWordWrap, *lp.title).height()));
            p.setFont(annexBold());
            p.setPen(palette_.textPrimary());
            p.drawText(r, Qt::TextWordWrap | Qt::AlignLeft, *lp.title);
            ty = r.bottom() + 1;
        }
        if (lp.description) {
            const QRect r(previewText_.left(), ty, previewText_.width(),
                          std::min(sfm.lineSpacing() * 2, sfm.boundingRect(QRect(0, 0, previewText_.width(), 1000), Qt::TextWordWrap, *lp.description).height()));
            p.setFont(small);
            p.setPen(palette_.textSecondary());
            p.drawText(r, Qt::TextWordWrap | Qt::AlignLeft, *lp.description);
            ty = r.bottom() + 1;
        }
        // Drawn at ty, directly below whichever of title and description came last, or at the top
        // when both are missing.
        const QString host = LinkPreviewCard::hostOf(lp.url);
        p.setFont(small);
        p.setPen(palette_.textTertiary());
        p.drawText(QRect(previewText_.left(), ty, previewText_.width(), sfm.lineSpacing()), Qt::AlignLeft,
                   sfm.elidedText(host, Qt::ElideRight, previewText_.width()));
    }
    p.restore();
}

namespace {

// The card's name line (with an optional trailing badge), its host line and the label under the divider.
void annexContactFrame(QPainter& p, const QRect& box, const AppPalette& palette, const QString& name, const QString& sub,
                       const QString& badge, const QString& label)
{
    const QFont bold = annexBold();
    const QFontMetrics bfm(bold);
    const QSize badgeSize = badge.isEmpty() ? QSize() : AgentBadge::sizeFor(badge);
    // 52 px to the left of the text and 10 to its right: a 200 px box leaves 138.
    const int tw = box.width() - 62;
    // The badge and its 6 px gap come off the name first, so a long name is elided and the badge
    // stays whole. With 138 px and a 30 px badge the name gets 102; the lower bound of 0 covers
    // boxes too narrow for both.
    const int nameW = std::max(0, tw - (badge.isEmpty() ? 0 : badgeSize.width() + 6));
    const QString shown = bfm.elidedText(name, Qt::ElideRight, nameW);
    const QFont small = AppTextStyles::bodySmall().font();
    const QFontMetrics sfm(small);
    // Centres one or two lines in the 32 px band beside the picture. With an 18 px name and a 12
    // px second line the name starts 1 px into the band; alone it starts 7 px in.
    const int nameTop = sub.isEmpty() ? box.top() + 6 + (32 - bfm.height()) / 2 : box.top() + 6 + (32 - bfm.height() - sfm.height()) / 2;
    p.setFont(bold);
    p.setPen(palette.textPrimary());
    p.drawText(QRect(box.left() + 52, nameTop, nameW, bfm.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    if (!badge.isEmpty()) {
        // Placed after the width of the elided name, not of nameW, so it follows a short name
        // closely.
        const QRectF at(box.left() + 52 + bfm.horizontalAdvance(shown) + 6, nameTop + (bfm.height() - badgeSize.height()) / 2.0,
                        badgeSize.width(), badgeSize.height());
        AgentBadge::paintBadge(p, at, badge, palette);
    }
    if (!sub.isEmpty()) {
        p.setFont(small);
        p.setPen(palette.textSecondary());
        p.drawText(QRect(box.left() + 52, nameTop + bfm.height(), tw, sfm.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   sfm.elidedText(sub, Qt::ElideRight, tw));
    }
    p.setPen(QPen(palette.divider(), 0.5));
    p.drawLine(box.left() + 10, box.top() + 44, box.right() - 10, box.top() + 44);
    p.setFont(AppTextStyles::labelXs().font());
    p.setPen(palette.textSecondary());
    p.drawText(QRect(box.left() + 10, box.top() + 46, box.width() - 20, 16), Qt::AlignVCenter | Qt::AlignLeft, label);
}

} // namespace

void BubbleAnnexLayout::paintContactCard(QPainter& p, const AvatarPaintState* cardAvatar) const
{
    const QRect box = userCard_;
    annexCard(p, box, palette_);
    AvatarPaintState look;
    // A passed look is used as it is, palette included; only the default one is given this
    // layout's palette.
    if (cardAvatar) look = *cardAvatar;
    else look.palette = &palette_;
    UnifiedAvatar::paint(p, QRectF(box.left() + 10, box.top() + 6, kCardAvatarSize, kCardAvatarSize), userCardAvatar_, look);
    // No second line is passed, so the name is centred against the avatar; the badge text is set
    // for agents alone.
    annexContactFrame(p, box, palette_, userCardName_, QString(), userCardAvatar_.agent ? appL10n().agentKindGeneric() : QString(),
                      appL10n().chatUserCardLabel());
}

void BubbleAnnexLayout::paintZandelCard(QPainter& p, AnnexImageSource* images) const
{
    const QRect box = zandelCard_;
    const QRect tile(box.left() + 10, box.top() + 6, 32, 32);
    annexCard(p, box, palette_);
    p.setPen(Qt::NoPen);
    p.setBrush(palette_.surfaceMuted());
    p.drawRoundedRect(QRectF(tile), 8, 8);
    const QRect icon(tile.left() + 4, tile.top() + 4, kZandelIconSize, kZandelIconSize);
    // Asked for in device pixels to stay sharp on dense screens: 24 at a ratio of 1.5 gives 36.
    const int px = static_cast<int>(std::lround(kZandelIconSize * (p.device() ? p.device()->devicePixelRatioF() : 1.0)));
    // The request can start a load, so it is made only when there is an address to load.
    const std::optional<QImage> image = images && !zandelIcon_.isEmpty() ? images->thumbnail(zandelIcon_, px) : std::nullopt;
    if (image && !image->isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(icon), 6, 6);
        p.save();
        // Intersecting keeps the clip the painter already has; replacing it could let the icon
        // draw outside the area being painted.
        p.setClipPath(clip, Qt::IntersectClip);
        p.drawImage(QRectF(icon), *image);
        p.restore();
    } else {
        // The sparkle while the icon loads, when it fails and when there is none.
        paintZandelSparkle(p, QRectF(tile.center().x() - 10, tile.center().y() - 10, 20, 20), palette_.accent());
    }
    annexContactFrame(p, box, palette_, zandelName_, zandelHost_, QString(), appL10n().zandelTitle());
}

void BubbleAnnexLayout::paintThumbnail(QPainter& p, const QRect& box, const QString& url, AnnexImageSource* images) const
{
    // Device pixels again: 56 at a ratio of 1.25 gives 70.
    const int px = static_cast<int>(std::lround(kThumbnailSize * (p.device() ? p.device()->devicePixelRatioF() : 1.0)));
    const std::optional<QImage> image = images ? images->thumbnail(url, px) : std::nullopt;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(box), 8, 8);
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    if (image && !image->isNull()) {
        // Cropped to fill: the middle of the picture at the tile's aspect.
        const double scale = std::max(double(box.width()) / image->width(), double(box.height()) / image->height());
        // The part of the picture that fills the box. A 112 x 56 picture in a 56 x 56 box has
        // scale 1, so a 56 x 56 piece is taken, starting at x 28.
        const QSizeF shown(box.width() / scale, box.height() / scale);
        const QRectF source((image->width() - shown.width()) / 2, (image->height() - shown.height()) / 2, shown.width(), shown.height());
        p.drawImage(QRectF(box), *image, source);
    } else {
        p.fillRect(box, palette_.surfaceMuted());
        // A load still running leaves the plain tile; the glyph tells a failure apart from it.
        if (images && images->failed(url)) annexLinkGlyph(p, QRectF(box), palette_.textTertiary());
    }
    p.restore();
}

// The point must be in the same coordinates as the rectangles after any translate. layoutCards
// sets a card's rectangle only when the optional behind it has a value, which is what the
// dereferences rely on. The quote gives no link.
std::optional<QString> BubbleAnnexLayout::linkAt(QPoint point) const
{
    if (!userCard_.isNull() && userCard_.contains(point)) return DeepLink::buildUserLink(*annexes_.accountUserId);
    if (!zandelCard_.isNull() && zandelCard_.contains(point)) return *annexes_.zandelUrl;
    if (!preview_.isNull() && preview_.contains(point)) return annexes_.preview->url;
    return std::nullopt;
}
