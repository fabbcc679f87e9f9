#include "app/core/widgets/shared/zandel_tile.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/zandel/zandel_identity_fetch.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/zandel_favicon.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace {

constexpr int kZandelFadeMs = 150;
constexpr QRgb kZandelTileShadow = 0x14000000;

QImage zandelSvgRaster(const QByteArray& bytes, int px)
{
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid() || px <= 0) return {};
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&p, QRectF(0, 0, px, px));
    return image;
}

QString zandelHeadersKey(const HttpHeaders& headers)
{
    QString key;
    for (const auto& [name, value] : headers.fields())
        key += QString::fromLatin1(name.toLower()) + QLatin1Char(':') + QString::fromLatin1(value) + QLatin1Char('\n');
    return key;
}

int zandelPixels(const QWidget* w, int size) { return std::max(1, static_cast<int>(std::lround(size * w->devicePixelRatioF()))); }

} // namespace

void paintZandelSparkle(QPainter& p, const QRectF& box, const QColor& color)
{
    const double side = std::min(box.width(), box.height());
    const QPointF c = box.center();
    const double r = side * 0.42;
    QPainterPath star;
    star.moveTo(c + QPointF(0, -r));
    star.quadTo(c, c + QPointF(r, 0));
    star.quadTo(c, c + QPointF(0, r));
    star.quadTo(c, c + QPointF(-r, 0));
    star.quadTo(c, c + QPointF(0, -r));
    // A small second star up and to the right, as sparkles are drawn.
    const QPointF s = c + QPointF(side * 0.3, -side * 0.3);
    const double q = side * 0.14;
    star.moveTo(s + QPointF(0, -q));
    star.quadTo(s, s + QPointF(q, 0));
    star.quadTo(s, s + QPointF(0, q));
    star.quadTo(s, s + QPointF(-q, 0));
    star.quadTo(s, s + QPointF(0, -q));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(star, color);
    p.restore();
}

// ---- CachedSvgIcon

CachedSvgIcon::CachedSvgIcon(std::shared_ptr<NetworkImageCache> cache, int size, Paint placeholder, Paint fallback,
                             QWidget* parent)
    : QWidget(parent), cache_(std::move(cache)), size_(size), placeholder_(std::move(placeholder)), fallback_(std::move(fallback))
{
    setObjectName(QStringLiteral("cachedSvgIcon"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CachedSvgIcon::~CachedSvgIcon() { ++*generation_; }

void CachedSvgIcon::setSource(const QString& url, const HttpHeaders& headers)
{
    if (url == url_) return; // headers alone never fetch again
    url_ = url;
    picture_ = QImage();
    shows_ = ZandelIconShows::placeholder;
    const int token = ++*generation_;
    if (url_.isEmpty() || !cache_) {
        shows_ = ZandelIconShows::fallback;
    } else {
        fireAndForget("zandel.svgIcon", fetch(this, cache_, generation_, token, url_, headers, zandelPixels(this, size_)));
    }
    update();
}

Task<void> CachedSvgIcon::fetch(QPointer<CachedSvgIcon> self, std::shared_ptr<NetworkImageCache> cache,
                                std::shared_ptr<int> generation, int token, QString url, HttpHeaders headers, int px)
{
    const std::optional<QByteArray> bytes = co_await cache->file(url, std::move(headers));
    if (!self || *generation != token) co_return;
    if (!bytes) {
        self->shows_ = ZandelIconShows::fallback;
        self->update();
        co_return;
    }
    // A named lambda: GCC frees a temporary one inside co_await too early.
    auto draw = [b = *bytes, px] { return zandelSvgRaster(b, px); };
    QImage image = co_await runOnWorker(std::move(draw));
    if (!self || *generation != token) co_return;
    self->picture_ = std::move(image);
    self->shows_ = self->picture_.isNull() ? ZandelIconShows::fallback : ZandelIconShows::picture;
    self->update();
}

void CachedSvgIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    if (cornerRadius_ > 0) {
        QPainterPath clip;
        clip.addRoundedRect(box, cornerRadius_, cornerRadius_);
        p.setClipPath(clip);
    }
    switch (shows_) {
    case ZandelIconShows::picture: p.drawImage(box, picture_); break;
    case ZandelIconShows::fallback: if (fallback_) fallback_(p, box); break;
    case ZandelIconShows::placeholder: if (placeholder_) placeholder_(p, box); break;
    }
}

// ---- ZandelFavicon

ZandelFavicon::ZandelFavicon(ProviderContainer& scope, ZandelFaviconOptions options, QWidget* parent)
    : QWidget(parent), scope_(scope), options_(std::move(options)), fade_([this] { update(); }, 1.0)
{
    setObjectName(QStringLiteral("zandelFavicon"));
    setAttribute(Qt::WA_TranslucentBackground);
    resize(options_.imageSize, options_.imageSize);
    cache_ = scope_.read(networkImageCacheProvider);
    readToken();
    openedSub_ = scope_.listen(openedZandelHostsProvider, [this](const QSet<QString>& hosts) {
        const bool first = !opened_.has_value();
        if (!first && *opened_ == hosts) return;
        opened_ = hosts;
        // A host opened since the token was read: read it again for the next requests.
        if (!first) readToken();
        rebuild();
    }, true);
    watchIdentity();
    rebuild();
}

ZandelFavicon::~ZandelFavicon()
{
    ++*pictureGeneration_;
    ++tokenGeneration_;
}

void ZandelFavicon::setOptions(ZandelFaviconOptions options)
{
    if (options == options_) return;
    options_ = std::move(options);
    updateGeometry();
    watchIdentity();
    rebuild();
}

bool ZandelFavicon::svg() const { return !source_.isEmpty() && zandelIconIsSvg(source_); }

ZandelIconShows ZandelFavicon::shows() const
{
    if (source_.isEmpty()) return ZandelIconShows::fallback;
    if (tokenPending()) return ZandelIconShows::placeholder;
    if (svg_) return svg_->shows();
    return rasterShows_;
}

void ZandelFavicon::watchIdentity()
{
    identitySub_ = {};
    identity_ = {};
    const QString origin = zandelOriginUrl(options_.pageUrl);
    if (zandelIsHttpUrl(options_.iconUrl.trimmed()) || origin.isEmpty()) return;
    identitySub_ = scope_.listen(zandelIdentityProvider(origin), [this](const ZandelIdentity& next) {
        if (next == identity_) return;
        identity_ = next;
        rebuild();
    }, true);
}

void ZandelFavicon::readToken()
{
    const int generation = ++tokenGeneration_;
    // The last token read anywhere stands in while this read runs.
    if (std::optional<QString> last = lastStoredAccessToken()) token_ = last;
    else token_.reset();
    std::shared_ptr<SecureStore> store;
    try {
        store = scope_.read(secureStoreProvider);
    } catch (const std::exception&) {
    }
    if (!store) {
        token_ = std::optional<QString>();
        return;
    }
    fireAndForget("zandel.token", tokenRead(this, std::move(store), generation));
}

Task<void> ZandelFavicon::tokenRead(QPointer<ZandelFavicon> self, std::shared_ptr<SecureStore> store, int generation)
{
    std::optional<QString> token = co_await storedAccessToken(*store);
    if (!self || self->tokenGeneration_ != generation) co_return;
    self->token_ = std::move(token);
    self->rebuild();
}

void ZandelFavicon::rebuild()
{
    explicit_ = zandelIsHttpUrl(options_.iconUrl.trimmed());
    source_ = zandelIconSource(options_.iconUrl, options_.pageUrl);
    if (!explicit_ && !identity_.iconUrl.trimmed().isEmpty()) {
        source_ = identity_.iconUrl.trimmed();
        explicit_ = true;
    }
    const bool showSvg = !source_.isEmpty() && token_.has_value() && zandelIconIsSvg(source_);
    if (!showSvg && svg_) {
        delete svg_;
        svg_ = nullptr;
    }
    if (source_.isEmpty() || !token_.has_value()) {
        headers_ = {};
        rasterKey_.clear();
        picture_ = QImage();
        ++*pictureGeneration_;
        update();
        return;
    }
    headers_ = zandelFaviconHeaders(source_, *token_, opened_.value_or(QSet<QString>()));
    if (showSvg) {
        rasterKey_.clear();
        picture_ = QImage();
        if (!svg_) {
            svg_ = new CachedSvgIcon(
                cache_, options_.imageSize, [this](QPainter& p, const QRectF& box) { paintPlaceholder(p, box); },
                [this](QPainter& p, const QRectF& box) { paintFallback(p, box); }, this);
            svg_->setCornerRadius(kCornerRadius);
            svg_->setGeometry(rect());
            svg_->show();
        }
        svg_->setSource(source_, headers_);
        update();
        return;
    }
    const QString key = source_ + QLatin1Char('\n') + zandelHeadersKey(headers_);
    if (key == rasterKey_) return;
    rasterKey_ = key;
    const int token = ++*pictureGeneration_;
    const int px = zandelPixels(this, options_.imageSize);
    if (!cache_) {
        rasterShows_ = ZandelIconShows::fallback;
    } else if (std::optional<QImage> warm = cache_->peek(source_, px)) {
        picture_ = *warm;
        rasterShows_ = ZandelIconShows::picture;
        fade_.set(1.0);
    } else {
        picture_ = QImage();
        rasterShows_ = ZandelIconShows::placeholder;
        fireAndForget("zandel.favicon", fetchPicture(this, cache_, pictureGeneration_, token, source_, headers_, px));
    }
    update();
}

Task<void> ZandelFavicon::fetchPicture(QPointer<ZandelFavicon> self, std::shared_ptr<NetworkImageCache> cache,
                                       std::shared_ptr<int> generation, int token, QString url, HttpHeaders headers, int px)
{
    ImageLoad request;
    request.url = url;
    request.headers = std::move(headers);
    request.decodePx = px;
    QImage image = co_await cache->load(std::move(request));
    if (!self || *generation != token) co_return;
    self->picture_ = std::move(image);
    if (self->picture_.isNull()) {
        self->rasterShows_ = ZandelIconShows::fallback;
    } else {
        self->rasterShows_ = ZandelIconShows::picture;
        self->fade_.set(0.0);
        self->fade_.animateTo(1.0, kZandelFadeMs);
    }
    self->update();
}

void ZandelFavicon::paintPlaceholder(QPainter& p, const QRectF& box) const
{
    // An explicit icon keeps its square empty while it loads; a guessed one shows the sparkle.
    if (!explicit_) paintFallback(p, box);
}

void ZandelFavicon::paintFallback(QPainter& p, const QRectF& box) const
{
    const double scale = options_.imageSize > 0 ? box.width() / options_.imageSize : 1.0;
    const double side = options_.fallbackSize * scale;
    const QRectF glyph(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    paintZandelSparkle(p, glyph, KitRoles::accent(AppPaletteContext::palette(this)));
}

void ZandelFavicon::resizeEvent(QResizeEvent* event)
{
    if (svg_) svg_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void ZandelFavicon::paintEvent(QPaintEvent*)
{
    if (svg_) return; // the vector icon paints itself
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    QPainterPath clip;
    clip.addRoundedRect(box, kCornerRadius, kCornerRadius);
    p.setClipPath(clip);
    switch (shows()) {
    case ZandelIconShows::fallback: paintFallback(p, box); break;
    case ZandelIconShows::placeholder: paintPlaceholder(p, box); break;
    case ZandelIconShows::picture: {
        // Fitted into the square, centred.
        const QSizeF fitted = QSizeF(picture_.size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2, fitted.width(),
                            fitted.height());
        p.setOpacity(fade_.value());
        p.drawImage(target, picture_);
        break;
    }
    }
}

// ---- ZandelTile

ZandelTile::ZandelTile(ProviderContainer& scope, ZandelTileOptions options, QWidget* parent)
    : QAbstractButton(parent), options_(std::move(options)), origin_(zandelOriginUrl(options_.app.pageUrl)),
      lift_([this] {
          placeFavicon();
          update();
      })
{
    setObjectName(QStringLiteral("zandelTile"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFont(kitFont(AppTextStyles::bodySmall()));
    favicon_ = new ZandelFavicon(scope, {.pageUrl = options_.app.pageUrl, .iconUrl = options_.app.iconUrl,
                                         .imageSize = 32, .fallbackSize = 24}, this);
    favicon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    placeFavicon();
    if (!origin_.isEmpty())
        identitySub_ = scope.listen(zandelIdentityProvider(origin_), [this](const ZandelIdentity& identity) {
            applyIdentity(identity);
        }, true);
    else applyIdentity({});
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!longPressed_ && options_.onTap) options_.onTap();
    });
}

ZandelTile::~ZandelTile() = default;

void ZandelTile::applyIdentity(const ZandelIdentity& identity)
{
    const QString name = resolveZandelName(options_.app.name, options_.app.host, identity);
    if (name == text()) return;
    setText(name);
    setAccessibleName(name);
    update();
}

int ZandelTile::nameHeight() const { return QFontMetrics(font()).height(); }

QSize ZandelTile::sizeHint() const
{
    // Room above the box for the pin badge's overhang.
    return {options_.width, kPinOverhang + kBox + kNameGap + nameHeight()};
}

QRectF ZandelTile::boxRect() const { return {(width() - kBox) / 2.0, double(kPinOverhang), double(kBox), double(kBox)}; }

QRectF ZandelTile::pinRect() const
{
    const double d = kPinIcon + 2 * kPinSpace;
    const QRectF box = boxRect();
    return {box.right() + kPinOverhang - d, box.top() - kPinOverhang, d, d};
}

double ZandelTile::liftScale() const { return 1.0 + (KitLook::kTileLift - 1.0) * lift_.value(); }

void ZandelTile::placeFavicon()
{
    const double s = liftScale();
    const QPointF c = boxRect().center();
    const double side = favicon_->options().imageSize * s;
    favicon_->setGeometry(QRectF(c.x() - side / 2, c.y() - side / 2, side, side).toRect());
}

void ZandelTile::enterEvent(QEnterEvent* event)
{
    lift_.animateTo(1.0, KitLook::kStateFadeMs);
    QAbstractButton::enterEvent(event);
}

void ZandelTile::leaveEvent(QEvent* event)
{
    lift_.animateTo(0.0, KitLook::kStateFadeMs);
    QAbstractButton::leaveEvent(event);
}

void ZandelTile::mousePressEvent(QMouseEvent* event)
{
    longPressed_ = false;
    if (event->button() == Qt::LeftButton && options_.onLongPress)
        longPress_ = Clock::current().schedule(kLongPressMs, [this] {
            longPressed_ = true;
            if (options_.onLongPress) options_.onLongPress();
        });
    QAbstractButton::mousePressEvent(event);
}

void ZandelTile::mouseReleaseEvent(QMouseEvent* event)
{
    longPress_.cancel();
    QAbstractButton::mouseReleaseEvent(event);
}

void ZandelTile::paintEvent(QPaintEvent*)
{
    const AppPalette& pal = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The lift grows the whole column about the icon box's centre.
    const QPointF c = boxRect().center();
    const double s = liftScale();
    p.translate(c);
    p.scale(s, s);
    p.translate(-c);

    const QRectF box = boxRect();
    KitBoxDecoration decoration;
    decoration.fill = options_.boxColor.value_or(KitRoles::mutedFill(pal));
    decoration.radius = kBoxRadius;
    if (options_.shadow) decoration.shadows = {{kZandelTileShadow, QPointF(0, 0.5), 1.0}};
    decoration.paint(p, box);
    if (options_.highlighted) {
        p.setPen(QPen(KitRoles::accent(pal), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), kBoxRadius - 1, kBoxRadius - 1);
    }
    if (options_.pinned) {
        const QRectF badge = pinRect();
        p.setPen(Qt::NoPen);
        p.setBrush(KitRoles::surface(pal));
        p.drawEllipse(badge);
        // A push pin: round head, a short needle, tilted as pins are drawn.
        const QRectF icon = badge.adjusted(kPinSpace, kPinSpace, -kPinSpace, -kPinSpace);
        p.save();
        p.translate(icon.center());
        p.rotate(45);
        const double u = icon.width() / 12.0;
        p.setBrush(KitRoles::accent(pal));
        p.drawRoundedRect(QRectF(-3 * u, -5.5 * u, 6 * u, 5 * u), 1.5 * u, 1.5 * u);
        p.drawRect(QRectF(-4.5 * u, -1 * u, 9 * u, 1.6 * u));
        p.setPen(QPen(KitRoles::accent(pal), 1.2 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, 0.6 * u), QPointF(0, 5.5 * u));
        p.restore();
    }
    p.setPen(KitRoles::textSecondary(pal));
    p.setFont(font());
    const QRectF nameRect(0, box.bottom() + kNameGap, width(), nameHeight());
    p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
}
