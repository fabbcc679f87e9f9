/*
 * Builds and paints the contact card and copies its web link. The constructor encodes the app's
 * own user link into an image once, then stacks avatar, name, code slab and share row in a column
 * of fixed width. A press on the share row starts copyShareLink, which waits for the clipboard and
 * then triggers the AckSwap; the swap calls shareRow again for a row with the check, and once more
 * when the acknowledgement ends. Both links come from the same user id: userLink is what a scan
 * reads, shareUrl is what the row shows and copies.
 */
#include "app/core/widgets/shared/qr_card.h"

#include "app/core/network/env.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include <tuple>

#include <qrencode.h>

namespace {

constexpr QRgb kQrInk = 0xFF1A1A1A;
constexpr int kQrCardWidth = 328;

// The ring around the card's avatar: accent gradient, then a ring of the surface colour.
class QrAvatarRing : public QWidget {
public:
    explicit QrAvatarRing(QWidget* avatar)
    {
        // The avatar is 64 wide, with a gap of 2 and a ring of 3 on each side: 64 + 2 * 5 = 74.
        // That is also why the avatar is moved to (5, 5).
        setFixedSize(64 + 2 * (3 + 2), 64 + 2 * (3 + 2));
        avatar->setParent(this);
        avatar->move(5, 5);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& pal = AppPaletteContext::palette(this);
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        QColor end = KitRoles::accent(pal);
        end.setAlphaF(0.6);
        g.setColorAt(0, KitRoles::accent(pal));
        g.setColorAt(1, end);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(rect());
        // Inset by 3, this ellipse is 68 wide and covers the middle of the gradient. The avatar of
        // 64 lies over it and leaves a rim of 2 pixels between picture and ring.
        p.setBrush(KitRoles::surface(pal));
        p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    }
};

// The share row: presses of either button go to the card.
class QrShareRow : public QWidget {
public:
    QrShareRow(QString link, bool acknowledged, std::function<void()> onPress)
        : link_(std::move(link)), acknowledged_(acknowledged), onPress_(std::move(onPress))
    {
        setObjectName(QStringLiteral("qrShareRow"));
        setFixedHeight(40);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) onPress_();
    }
    // A right press has already copied the link, so the menu event ends here instead of travelling
    // on to a parent that might open a menu.
    void contextMenuEvent(QContextMenuEvent* e) override { e->accept(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& pal = AppPaletteContext::palette(this);
        p.setPen(Qt::NoPen);
        p.setBrush(KitRoles::rowHighlight(pal));
        p.drawRoundedRect(rect(), 10, 10);
        // Link glyph: two linked rounded bars.
        p.setPen(QPen(KitRoles::textSecondary(pal), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(12, 16, 9, 6), 3, 3);
        p.drawRoundedRect(QRectF(19, 18, 9, 6), 3, 3);
        QFont f = kitFont(AppTextStyles::bodySmall());
        p.setFont(f);
        // The text starts after the link glyph at 36 and stops before a gap of 8, the copy glyph
        // of 16 and a margin of 12. In the card the row is 328 - 2 * 28 = 272 wide, which leaves
        // 200 for the link before it is elided.
        const QRectF text(36, 0, width() - 36 - 8 - 16 - 12, height());
        p.setPen(KitRoles::textSecondary(pal));
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(f).elidedText(link_, Qt::ElideRight, int(text.width())));
        // Copy glyph, or the check while acknowledged.
        const QRectF glyph(width() - 12 - 16, (height() - 16) / 2.0, 16, 16);
        p.setPen(QPen(KitRoles::accent(pal), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (acknowledged_) {
            p.drawPolyline(QPolygonF{glyph.topLeft() + QPointF(2, 8), glyph.topLeft() + QPointF(6.5, 12.5),
                                     glyph.topLeft() + QPointF(14, 4)});
        } else {
            p.drawRoundedRect(glyph.adjusted(4, 4, 0, 0), 2, 2);
            p.drawRoundedRect(glyph.adjusted(0, 0, -4, -4), 2, 2);
        }
    }

private:
    QString link_;
    bool acknowledged_;
    std::function<void()> onPress_;
};

// Paints the QR image in a white slab, or the failure text.
class QrSlab : public QWidget {
public:
    explicit QrSlab(std::optional<QImage> qr) : qr_(std::move(qr))
    {
        setObjectName(QStringLiteral("qrSlab"));
        setFixedSize(QrCard::kQrSide + 24, QrCard::kQrSide + 24);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& pal = AppPaletteContext::palette(this);
        p.setPen(QPen(KitRoles::divider(pal), 1));
        // The slab is white whatever the palette says, because the modules are painted in a fixed
        // dark ink and scanners need the contrast.
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        const QRect inner(12, 12, QrCard::kQrSide, QrCard::kQrSide);
        if (qr_) {
            p.drawImage(inner, *qr_);
            return;
        }
        p.setPen(QColor::fromRgba(KitLook::kDangerRed));
        p.setFont(kitFont(AppTextStyles::bodySmall()));
        p.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, appL10n().profileQrGenerateFailed());
    }

private:
    std::optional<QImage> qr_;
};

// The label has no parent yet; the layout it is added to gives it one.
QLabel* qrCardLine(const QString& text, const AppTextStyle& style, int weight)
{
    auto* l = new QLabel(text);
    l->setFont(kitFont(style, weight));
    l->setAlignment(Qt::AlignHCenter);
    return l;
}

} // namespace

// The encoding also covers separators, so an id "a/b" becomes "a%2Fb" and cannot add a path
// segment.
QString QrCard::userLink(const QString& userId)
{
    return QStringLiteral("halvorn://u/") + QString::fromLatin1(QUrl::toPercentEncoding(userId));
}

QString QrCard::shareUrl(const QString& userId)
{
    QString origin = Env::desktopDownloadUrl();
    // This cuts the last five characters without looking at them, so the download URL has to end
    // in "/chat" for the web origin to remain.
    origin.chop(QStringLiteral("/chat").size());
    return origin + QStringLiteral("/u/") + QString::fromLatin1(QUrl::toPercentEncoding(userId));
}

// The image is side pixels square and the modules share what the quiet margin leaves. A code 25
// modules wide gets cells of (220 - 2 * 10) / 25 = 8 pixels; other widths can give fractional
// cells. Antialiasing stays off, so neighbouring cells with fractional edges meet without pale
// seams.
std::optional<QImage> QrCard::renderQr(const QString& payload, int side, int quiet)
{
    const QByteArray bytes = payload.toUtf8();
    // Version 0 lets libqrencode pick the smallest symbol that holds the bytes, and level L keeps
    // the modules as large as possible. A null result, for instance for a payload that is too
    // long, becomes an empty optional.
    QRcode* code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_L);
    if (!code) return std::nullopt;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The block ends the painter before the image is returned.
        QPainter p(&image);
        const double cell = double(side - 2 * quiet) / code->width;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kQrInk));
        // Only the lowest bit of a module's byte says whether it is dark; libqrencode keeps other
        // information about the module in the higher bits.
        for (int y = 0; y < code->width; ++y)
            for (int x = 0; x < code->width; ++x)
                if (code->data[y * code->width + x] & 1)
                    p.drawRect(QRectF(quiet + x * cell, quiet + y * cell, cell, cell));
    }
    QRcode_free(code);
    return image;
}

// The code is rendered from inputs_, not from the parameter, which has been moved from by then.
// This relies on inputs_ being declared before qr_ in the class.
QrCard::QrCard(ProviderContainer& scope, QrCardInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), qr_(renderQr(userLink(inputs_.userId)))
{
    setObjectName(QStringLiteral("qrCard"));
    setFixedWidth(kQrCardWidth);
    auto* column = new QVBoxLayout(this);
    // The margins follow paintEvent: 2 above the painted card, 4 for the accent strip and 24 of
    // padding make the top; 8 left for the shadow and 24 of padding make the bottom. The sides are
    // 4 + 24.
    column->setContentsMargins(28, 2 + 4 + 24, 28, 8 + 24);
    column->setSpacing(0);
    UnifiedAvatarOptions options;
    options.name = inputs_.name;
    options.avatarUrl = inputs_.avatarUrl;
    options.size = 64;
    column->addWidget(new QrAvatarRing(new UnifiedAvatar(scope, options)), 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* name = qrCardLine(nameText(), AppTextStyles::titleLarge(), 600);
    name->setObjectName(QStringLiteral("qrCardName"));
    column->addWidget(name);
    if (!inputs_.subtitle.isEmpty()) {
        column->addSpacing(4);
        auto* sub = qrCardLine(inputs_.subtitle, AppTextStyles::bodySmall(), 400);
        sub->setWordWrap(true);
        column->addWidget(sub);
    }
    column->addSpacing(20);
    column->addWidget(new QrSlab(qr_), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    // AckSwap calls its builder inside its own constructor, so shareRow runs for the first time
    // while share_ is still null. It may use inputs_, which is already set, but not share_.
    share_ = new AckSwap([this](bool ack, std::function<void()> trigger) { return shareRow(ack, std::move(trigger)); });
    column->addWidget(share_);
    if (!inputs_.footnote.isEmpty()) {
        column->addSpacing(12);
        column->addWidget(qrCardLine(inputs_.footnote, AppTextStyles::bodySmall(), 400));
    }
}

void QrCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& pal = AppPaletteContext::palette(this);
    const QRectF card = QRectF(rect()).adjusted(4, 2, -4, -8);
    // The shadows are painted from the widest to the narrowest, each a translucent rounded
    // rectangle shifted down by dy and grown by grow, and the card then covers their middle.
    for (const auto& [color, dy, grow] : {std::tuple{KitLook::kCardShadowFar, 6.0, 4.0},
                                         std::tuple{KitLook::kCardShadowNear, 3.0, 2.0},
                                         std::tuple{KitLook::kCardShadowRest, 1.0, 0.5}}) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(color));
        p.drawRoundedRect(card.translated(0, dy).adjusted(-grow, -grow, grow, grow), 16 + grow, 16 + grow);
    }
    // The clip makes the accent strip follow the card's rounded top corners.
    QPainterPath clip;
    clip.addRoundedRect(card, 16, 16);
    p.setClipPath(clip);
    p.fillRect(card, KitRoles::surface(pal));
    p.fillRect(QRectF(card.left(), card.top(), card.width(), 4), KitRoles::accent(pal));
}

QString QrCard::nameText() const { return inputs_.name.isEmpty() ? appL10n().profileUnnamed() : inputs_.name; }

bool QrCard::acknowledged() const { return share_ && share_->acknowledged(); }

// Runs for each look of the swap, so the row is a new widget every time and holds its acknowledged
// state for life.
QWidget* QrCard::shareRow(bool acknowledged, std::function<void()> trigger)
{
    trigger_ = std::move(trigger);
    return new QrShareRow(shareUrl(inputs_.userId), acknowledged, [this] {
        fireAndForget("qrCard.copy", copyShareLink());
    });
}

// The copy can be suspended between two tries, and the card may be destroyed meanwhile, hence the
// QPointer. A failed copy leaves the row as it is, since copyTextResiliently has already shown its
// message.
Task<void> QrCard::copyShareLink()
{
    QPointer<QrCard> self(this);
    const bool copied = co_await copyTextResiliently(this, shareUrl(inputs_.userId));
    // The check tells the user the link is on the clipboard, so it waits for that.
    if (self && copied && self->share_) self->share_->trigger();
}
