/*
 * Draws avatars for people, agents, groups and the user's own notes, plus the presence dot and the
 * upload veil. Widgets listen to providers, store the latest values and repaint; the static paint
 * functions take their inputs as arguments, so a list can draw the same picture without a widget.
 * Pictures come from the image cache, at once if it has them, else through a coroutine whose
 * result counts only while the widget lives and its generation is unchanged. Finished person
 * avatars are kept as ready layers in unlocked statics, so painting must stay on one thread.
 */
#include "app/core/widgets/shared/unified_avatar.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/models/presence.h"
#include "app/core/network/env.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/group_avatar_sources.h"
#include "app/core/providers/preferences/avatar_tone_notifier.h"
#include "app/core/providers/presence_provider.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_decorations.h"
#include "app/core/theme/avatar_colors.h"
#include "app/core/image/image_utils.h"
#include "app/core/utils/date_text.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QCache>
#include <QEvent>
#include <QFile>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

namespace {

// Shares of the avatar's size: at 40 the letter is 16 pixels high and the presence dot 8.8 wide.
constexpr double kUnifiedAvatarGlyph = 0.4;
constexpr double kUnifiedAvatarRobot = 0.56;
constexpr double kUnifiedAvatarDot = 0.22;
constexpr double kUnifiedAvatarBadge = 0.4;
constexpr double kGroupAvatarRadius = 0.24;
constexpr int kSpinnerStepMs = 16;

QString unifiedAvatarResolved(const QString& url) { return Env::resolveFileUrl(url); }

// An empty name is drawn and keyed as "?", so every caller gets the same fallback.
QString unifiedAvatarName(const UnifiedAvatarOptions& options) { return options.name.isEmpty() ? QStringLiteral("?") : options.name; }

// Filling the name on the way in lets setOptions() see an empty name and "?" as the same options.
UnifiedAvatarOptions unifiedAvatarNamed(UnifiedAvatarOptions options)
{
    options.name = unifiedAvatarName(options);
    return options;
}

// A robot head: rounded face, two eyes and an antenna.
void drawRobotGlyph(QPainter& p, const QRectF& box, const QColor& color)
{
    const double s = box.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    QPainterPath head;
    head.addRoundedRect(QRectF(box.left() + 0.12 * s, box.top() + 0.3 * s, 0.76 * s, 0.6 * s), 0.16 * s, 0.16 * s);
    QPainterPath eyes;
    eyes.addEllipse(QPointF(box.left() + 0.36 * s, box.top() + 0.58 * s), 0.08 * s, 0.08 * s);
    eyes.addEllipse(QPointF(box.left() + 0.64 * s, box.top() + 0.58 * s), 0.08 * s, 0.08 * s);
    // The eyes are holes in the path, so whatever lies behind the head shows through them.
    p.drawPath(head.subtracted(eyes));
    p.drawRect(QRectF(box.left() + 0.47 * s, box.top() + 0.12 * s, 0.06 * s, 0.18 * s));
    p.drawEllipse(QPointF(box.left() + 0.5 * s, box.top() + 0.1 * s), 0.07 * s, 0.07 * s);
    p.restore();
}

// A sheet of paper with three lines.
void drawNoteGlyph(QPainter& p, const QRectF& box, const QColor& color)
{
    const double s = box.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, std::max(1.0, 0.08 * s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(box.left() + 0.18 * s, box.top() + 0.1 * s, 0.64 * s, 0.8 * s), 0.1 * s, 0.1 * s);
    for (int i = 0; i < 3; ++i) {
        // The lines sit at 0.34, 0.5 and 0.66 of the box; the last one stops short, like the end
        // of a paragraph.
        const double y = box.top() + (0.34 + 0.16 * i) * s;
        p.drawLine(QPointF(box.left() + 0.32 * s, y), QPointF(box.left() + (i == 2 ? 0.54 : 0.68) * s, y));
    }
    p.restore();
}

// Two heads, one behind the other.
void drawGroupGlyph(QPainter& p, const QRectF& box, const QColor& color)
{
    const double s = box.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(box.left() + 0.38 * s, box.top() + 0.34 * s), 0.16 * s, 0.16 * s);
    // Qt counts these angles in sixteenths of a degree, so 180 * 16 is the upper half of the
    // ellipse, which makes the shoulders.
    p.drawPie(QRectF(box.left() + 0.1 * s, box.top() + 0.56 * s, 0.56 * s, 0.6 * s), 0, 180 * 16);
    p.setOpacity(0.6);
    p.drawEllipse(QPointF(box.left() + 0.66 * s, box.top() + 0.38 * s), 0.13 * s, 0.13 * s);
    p.drawPie(QRectF(box.left() + 0.5 * s, box.top() + 0.6 * s, 0.4 * s, 0.5 * s), 0, 180 * 16);
    p.restore();
}

QFont unifiedAvatarGlyphFont(double size)
{
    QFont font = AppTextStyles::bodyMedium().font(1.0);
    // setPixelSize() refuses 0, so even a tiny avatar asks for at least 1.
    font.setPixelSize(std::max(1, qRound(kUnifiedAvatarGlyph * size)));
    font.setWeight(QFont::Medium);
    QStringList families = font.families();
    families << QStringLiteral("sans-serif");
    font.setFamilies(families);
    return font;
}

void drawCoverImage(QPainter& p, const QRectF& box, const QImage& image)
{
    // A 200 x 100 picture in a 40 box becomes 80 x 40 and hangs over by 20 on the left and right.
    // The caller must have set a clip to cut that off.
    const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                        scaled.width(), scaled.height());
    p.drawImage(target, image);
}

QColor unifiedAvatarMix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// The arguments are taken by value because they must stay alive across the co_await. A picture
// that fails to load gives no tone rather than a default one.
Task<std::optional<QColor>> unifiedAvatarTone(std::shared_ptr<NetworkImageCache> cache, QString url)
{
    ImageLoad request;
    request.url = url;
    const QImage image = co_await cache->load(std::move(request));
    if (image.isNull()) co_return std::nullopt;
    co_return sampleAvatarTone(image);
}


// What a content layer shows; equal keys draw equal pixels.
struct AvatarLayerKey {
    enum class Mode { monogram, photo, robot, glyph } mode = Mode::glyph;
    double size = 0;
    qreal dpr = 1;
    QRgb background = 0;
    QRgb ink = 0;
    QString glyph;
    // The photo's QImage::cacheKey(), or 0 when no photo is drawn; it stands for the pixels
    // without comparing them.
    qint64 photo = 0;
    QFont font;
    bool gone = false;
    bool operator==(const AvatarLayerKey&) const = default;
};

// The font is compared but not hashed. Equal keys still hash alike, and the size, which decides
// the font, is in the hash.
size_t qHash(const AvatarLayerKey& k, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(k.mode), k.size, k.dpr, k.background, k.ink, k.glyph, k.photo, k.gone);
}

QImage unifiedAvatarRenderLayer(const AvatarLayerKey& key, const QImage& photo)
{
    const double size = key.size;
    // Rounding up keeps the edge whole at fractional scales: 22 at 1.25 is 27.5, so the layer gets
    // 28 pixels.
    QImage layer(QSize(qCeil(size * key.dpr), qCeil(size * key.dpr)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(key.dpr);
    layer.fill(Qt::transparent);
    {
        // The painter ends with this block, before the layer is read for greying or handed on.
        QPainter c(&layer);
        c.setRenderHint(QPainter::Antialiasing);
        c.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF local(0, 0, size, size);
        QPainterPath circle;
        circle.addEllipse(local);
        c.setClipPath(circle);
        switch (key.mode) {
        case AvatarLayerKey::Mode::monogram:
            // A monogram is a glyph on a fill of its own. The plain glyph skips the fill, so the
            // disc that paint() drew underneath stays visible.
            c.fillRect(local, QColor::fromRgba(key.background));
            [[fallthrough]];
        case AvatarLayerKey::Mode::glyph:
            c.setPen(QColor::fromRgba(key.ink));
            c.setFont(key.font);
            c.drawText(local, Qt::AlignCenter, key.glyph);
            break;
        case AvatarLayerKey::Mode::photo: drawCoverImage(c, local, photo); break;
        case AvatarLayerKey::Mode::robot: {
            const double g = kUnifiedAvatarRobot * size;
            drawRobotGlyph(c, QRectF((size - g) / 2, (size - g) / 2, g, g), QColor::fromRgba(key.ink));
            break;
        }
        }
    }
    return key.gone ? UnifiedAvatar::greyed(layer) : layer;
}

// The glyph font of a size, made once (lists ask for it on every painted row).
const QFont& unifiedAvatarLayerFont(double size)
{
    // A later insert may move the entries of a QHash, so the returned reference is good only until
    // another size is asked for; callers copy the font at once.
    static QHash<double, QFont> fonts;
    auto it = fonts.find(size);
    if (it == fonts.end()) it = fonts.insert(size, unifiedAvatarGlyphFont(size));
    return *it;
}

// Lists repaint the same few avatars on every scrolled frame: the clipped, scaled content is
// kept by what it shows (about 4 MB of layers at most).
const QImage& unifiedAvatarLayer(double size, qreal dpr, const UnifiedAvatarOptions& options, const AvatarPaintState& state, bool minimal)
{
    // The returned reference holds only until the next call, which may push this layer out of the
    // cache, so draw it straight away.
    AvatarLayerKey key;
    key.size = size;
    key.dpr = dpr;
    key.gone = options.gone;
    // The order of the branches is the order of precedence: the minimal monogram wins over a
    // loaded photo, a photo over the robot, and the robot over the first letter.
    if (minimal) {
        // With a tone key as the seed, the colour stays the same when the name changes. A tone
        // already sampled from a picture wins over either seed.
        const QString seed = options.toneKey.isEmpty() ? unifiedAvatarName(options) : options.toneKey;
        const MonogramColors colors = state.tone ? MinimalAvatarColors::forTone(*state.tone, state.brightness)
                                                 : MinimalAvatarColors::forSeed(seed, state.brightness);
        key.mode = AvatarLayerKey::Mode::monogram;
        key.background = colors.background.rgba();
        key.ink = colors.foreground.rgba();
        key.glyph = minimalMonogramGlyph(unifiedAvatarName(options));
        key.font = unifiedAvatarLayerFont(size);
    } else if (!state.photo.isNull()) {
        key.mode = AvatarLayerKey::Mode::photo;
        key.photo = state.photo.cacheKey();
    } else {
        key.ink = KitRoles::textSecondary(*state.palette).rgba();
        if (options.agent) {
            key.mode = AvatarLayerKey::Mode::robot;
        } else {
            const QString glyph = firstGrapheme(unifiedAvatarName(options));
            key.mode = AvatarLayerKey::Mode::glyph;
            key.glyph = glyph.isEmpty() ? QStringLiteral("?") : glyph;
            key.font = unifiedAvatarLayerFont(size);
        }
    }
    // Costs are bytes: a size 40 avatar at scale 2 takes 80 * 80 * 4 = 25,600, so about 160 such
    // layers fit before old ones are dropped.
    static QCache<AvatarLayerKey, QImage> layers(4 * 1024 * 1024);
    if (const QImage* hit = layers.object(key)) return *hit;
    QImage layer = unifiedAvatarRenderLayer(key, state.photo);
    const qsizetype cost = std::max<qsizetype>(1, layer.sizeInBytes());
    // The cache shares the pixels; a layer too large for it is kept only until the next one.
    if (layers.insert(key, new QImage(layer), cost)) return *layers.object(key);
    // QCache deletes an object it refuses, so the pixels are taken from the local image, which
    // shared them. The static gives the returned reference something to point to.
    static QImage uncached;
    uncached = std::move(layer);
    return uncached;
}
} // namespace

// ---- UnifiedAvatar

QImage UnifiedAvatar::warmOrPrefetch(NetworkImageCache* cache, QSet<QString>& requested, const QString& url, double size,
                                     double devicePixelRatio)
{
    // Gives the picture if the cache has it at this pixel size, else a null image after asking for
    // it once. The caller owns the set of requests and nothing is removed from it here, so a
    // picture that failed is not asked for again with the same set.
    if (!cache || url.isEmpty()) return QImage();
    const int px = decodeTargetPx(size, devicePixelRatio);
    if (std::optional<QImage> warm = cache->peek(url, px)) return *warm;
    // The pixel size is part of the key, so one address can be requested once for each size.
    const QString key = url + QLatin1Char('|') + QString::number(px);
    if (!requested.contains(key)) {
        requested.insert(key);
        cache->prefetch({.url = url, .decodePx = px});
    }
    return QImage();
}

int UnifiedAvatar::decodeTargetPx(double size, double devicePixelRatio)
{
    // Nearby sizes share one decoded picture: at scale 1.5, sizes 32 and 48 both ask for 84 pixels
    // and size 80 asks for 144. Above 96 the exact size counts.
    const double bucket = size <= 56 ? 56 : size <= 96 ? 96 : size;
    return static_cast<int>(std::lround(bucket * devicePixelRatio));
}

void UnifiedAvatar::warmProvider(NetworkImageCache& cache, const QString& fileReference)
{
    const QString url = unifiedAvatarResolved(fileReference);
    if (url.isEmpty()) return;
    cache.prefetch({.url = url, .decodePx = 0});
}

bool UnifiedAvatar::minimalFor(const UnifiedAvatarOptions& options, bool minimalPreference)
{
    return options.minimalAllowed && minimalPreference;
}

QImage UnifiedAvatar::greyed(const QImage& image)
{
    // The conversion gives one 32-bit QRgb per pixel with plain, not premultiplied, colours, which
    // the cast below relies on.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = line[x];
            // The weights add up to 1, so white stays 255, while pure red becomes 54. Alpha is
            // kept, so the round edge stays smooth.
            const int l = qBound(0, qRound(0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)), 255);
            line[x] = qRgba(l, l, l, qAlpha(c));
        }
    }
    return out;
}

// The palette pointer in the state must be set, as it is used unchecked. The box is taken to be
// square: its width alone gives the size of all the parts.
void UnifiedAvatar::paint(QPainter& p, const QRectF& box, const UnifiedAvatarOptions& options, const AvatarPaintState& state)
{
    const AppPalette& pal = *state.palette;
    const double size = box.width();
    const bool minimal = minimalFor(options, state.minimalPreference);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    // The plain fill is for avatars without a picture address. One whose picture is still loading
    // already has the decorated circle, with a letter or robot on it until the photo arrives.
    if (!minimal && options.avatarUrl.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(KitRoles::mutedFill(pal));
        p.drawEllipse(box);
    } else {
        AppDecorations::paint(p, box, AppDecorations::avatarCircle(pal));
    }

    // The content, drawn into its own layer so deleted accounts grey it as a whole.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.drawImage(QRectF(box.topLeft(), QSizeF(size, size)), unifiedAvatarLayer(size, dpr, options, state, minimal));

    if (minimal && options.ring && !options.gone) {
        // The ring is 2 wide at size 40, and held to 1.5 at 20 and 2.5 at 64. Moving it in by half
        // its width keeps the stroke inside the box.
        const double w = std::clamp(0.05 * size, 1.5, 2.5);
        p.setPen(QPen(KitRoles::accent(pal), w));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    }
    // A presence not yet known is drawn as offline. Deleted accounts get the badge below in place
    // of the dot.
    if (!options.presenceUserId.isEmpty() && !options.gone) {
        const double d = kUnifiedAvatarDot * size;
        PresenceIndicator::paintDot(p, QRectF(box.right() - d, box.bottom() - d, d, d), pal,
                                    state.online.value_or(false) ? 1.0 : 0.0, true);
    }
    if (options.gone) {
        // At size 40 the badge is 16 wide and reaches 1.6 past the box at the right and bottom.
        // The disc in the surface colour shows as a rim of 1.92 around the smaller grey one.
        const double b = kUnifiedAvatarBadge * size;
        const QRectF badge(box.right() - b + 0.1 * b, box.bottom() - b + 0.1 * b, b, b);
        const double ring = 0.12 * b;
        p.setPen(Qt::NoPen);
        p.setBrush(KitRoles::surface(pal));
        p.drawEllipse(badge);
        p.setBrush(KitRoles::textTertiary(pal));
        p.drawEllipse(badge.adjusted(ring, ring, -ring, -ring));
        const double m = 0.7 * b;
        p.setPen(QPen(KitRoles::surface(pal), std::max(1.0, 0.12 * b), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(badge.center().x() - m / 2 + 0.15 * m, badge.center().y()),
                   QPointF(badge.center().x() + m / 2 - 0.15 * m, badge.center().y()));
    }
    p.restore();
}

UnifiedAvatar::UnifiedAvatar(ProviderContainer& scope, UnifiedAvatarOptions options, QWidget* parent)
    : QWidget(parent), scope_(scope), options_(unifiedAvatarNamed(std::move(options)))
{
    setObjectName(QStringLiteral("unifiedAvatar"));
    setFixedSize(options_.size, options_.size);
    setAttribute(Qt::WA_TranslucentBackground);
    // Read before loadPhoto(), which gives up when there is no cache.
    cache_ = scope_.read(networkImageCacheProvider);
    watch();
    loadPhoto();
}

// Outdates fetches still under way. They share ownership of the counter, so it can be read after
// the widget is gone.
UnifiedAvatar::~UnifiedAvatar() { ++*generation_; }

void UnifiedAvatar::setOptions(UnifiedAvatarOptions options)
{
    options = unifiedAvatarNamed(std::move(options));
    if (options == options_) return;
    // The size matters too, since the pixels to decode depend on it. A new name alone keeps the
    // photo.
    const bool photoChanged = options.avatarUrl != options_.avatarUrl || options.size != options_.size;
    options_ = std::move(options);
    setFixedSize(options_.size, options_.size);
    watch();
    if (photoChanged) loadPhoto();
    update();
}

// Runs again on each real change of options, because the tone key and the user id are fixed inside
// the subscriptions made here.
void UnifiedAvatar::watch()
{
    minimalSub_ = scope_.listen(minimalAvatarProvider, [this](const bool& on) {
        state_.minimalPreference = on;
        update();
    }, true);
    const QString key = options_.toneKey.isEmpty() ? options_.name : options_.toneKey;
    toneSub_ = scope_.listen(avatarToneProvider, [this, key](const AvatarToneMap& tones) {
        state_.tone = tones.color(key);
        update();
    }, true);
    // Cleared first, so the presence of the previous user does not stay on the new one's avatar.
    presenceSub_ = {};
    state_.online.reset();
    if (!options_.presenceUserId.isEmpty() && !options_.gone)
        presenceSub_ = scope_.listen(presenceProvider(options_.presenceUserId), [this](const Presence& p) {
            state_.online = p.online;
            update();
        }, true);
    // Set again here because the spoken text depends on the options.
    makeAccessibleControl(this, {.role = QAccessible::Graphic, .name = accessibleText(), .keys = false});
}

void UnifiedAvatar::loadPhoto()
{
    // The new token makes results of earlier loads stale. The photo is dropped right away, so the
    // previous person's picture is not shown while the next one loads.
    const int token = ++*generation_;
    state_.photo = QImage();
    const QString url = unifiedAvatarResolved(options_.avatarUrl);
    if (url.isEmpty() || !cache_) return;
    const int px = decodeTargetPx(options_.size, devicePixelRatioF());
    // No repaint is asked for on this path: setOptions() calls update() afterwards, and the
    // constructor runs before the first paint.
    if (std::optional<QImage> warm = cache_->peek(url, px)) {
        state_.photo = *warm;
        return;
    }
    if (!options_.toneKey.isEmpty()) {
        auto cache = cache_;
        // The callback holds the cache and the address but not the widget, so it may run after the
        // widget is gone.
        scope_.read(avatarToneProvider.notifier)->sampleIfNeeded(options_.toneKey, url, [cache, url] {
            return unifiedAvatarTone(cache, url);
        });
    }
    fireAndForget("unifiedAvatar.photo", fetchPhoto(this, cache_, generation_, token, url, px));
}

// Works through self rather than this, because the widget may be destroyed while the load is
// waited for.
Task<void> UnifiedAvatar::fetchPhoto(QPointer<UnifiedAvatar> self, std::shared_ptr<NetworkImageCache> cache,
                                     std::shared_ptr<int> generation, int token, QString url, int px)
{
    ImageLoad request;
    request.url = url;
    request.decodePx = px;
    const QImage image = co_await cache->load(std::move(request));
    // If a load has token 1 and setOptions() starts another, the counter is 2 and the first result
    // is dropped, however late it comes. A null image that passes leaves the letter or robot in
    // place.
    if (!self || *generation != token) co_return;
    self->state_.photo = image;
    self->update();
}

QString UnifiedAvatar::accessibleText() const
{
    const AppLocalizations& l10n = appL10n();
    if (options_.gone) return l10n.commonAvatarGoneSemantic();
    if (options_.agent) return l10n.commonAvatarAgentSemantic();
    return l10n.commonAvatarSemantic();
}

void UnifiedAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Looked up on every paint, so after a change of theme a repaint is enough.
    state_.palette = &AppPaletteContext::palette(this);
    state_.brightness = AppPaletteContext::theme(this).brightness();
    paint(p, QRectF(0, 0, options_.size, options_.size), options_, state_);
}

void UnifiedAvatar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new parent may bring another palette, which is noticed only on the next paint.
    if (event->type() == QEvent::ParentChange) update();
}

// ---- PresenceIndicator

PresenceIndicator::PresenceIndicator(ProviderContainer& scope, QString userId, bool dotMode, int diameter, bool bordered,
                                     QWidget* parent)
    : QWidget(parent), userId_(std::move(userId)), dotMode_(dotMode), diameter_(diameter), bordered_(bordered),
      onlineAmount_([this] { update(); })
{
    setObjectName(QStringLiteral("presenceIndicator"));
    if (userId_.isEmpty()) return;
    bool first = true;
    // The first value is set without animation, so a user who is already online does not fade in.
    // The flag lives on in the lambda's own copy, which is why the lambda is mutable.
    sub_ = scope.listen(presenceProvider(userId_), [this, first](const Presence& p) mutable {
        const bool jump = first;
        first = false;
        online_ = p.online;
        lastSeen_ = p.lastSeenTime;
        if (jump) onlineAmount_.set(online_ ? 1 : 0);
        else onlineAmount_.animateTo(online_ ? 1 : 0, kColorMs);
        // The text, and with it the size hint, depends on the presence.
        updateGeometry();
        update();
    }, true);
}

QString PresenceIndicator::text() const
{
    // An empty result means there is nothing to write; sizeHint() then asks for no room and
    // paintEvent() draws nothing.
    if (userId_.isEmpty() || dotMode_) return {};
    const AppLocalizations& l10n = appL10n();
    if (online_) return l10n.localAgentsLiveOnline();
    if (lastSeen_) return l10n.presenceLastSeen(formatLastSeen(*lastSeen_));
    return {};
}

QSize PresenceIndicator::sizeHint() const
{
    if (dotMode_) return {diameter_, diameter_};
    const QString t = text();
    if (t.isEmpty()) return {0, 0};
    const QFontMetrics m(kitFont(AppTextStyles::labelSmall(), 400));
    // The 10 is the dot of 6 and a gap of 4, and must match the x offset in paintEvent().
    return {(online_ ? 10 : 0) + m.horizontalAdvance(t), m.height()};
}

void PresenceIndicator::paintDot(QPainter& p, const QRectF& box, const AppPalette& pal, double onlineAmount, bool bordered)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (bordered) {
        p.setBrush(KitRoles::surface(pal));
        // The border is a larger disc beneath the dot: a dot of 8 sits on a disc of 12, so callers
        // need 2 free units around the box.
        p.drawEllipse(box.adjusted(-2, -2, 2, 2));
    }
    p.setBrush(unifiedAvatarMix(KitRoles::textTertiary(pal), KitRoles::accent(pal), onlineAmount));
    p.drawEllipse(box);
    p.restore();
}

void PresenceIndicator::paintEvent(QPaintEvent*)
{
    if (userId_.isEmpty()) return;
    QPainter p(this);
    const AppPalette& pal = AppPaletteContext::palette(this);
    if (dotMode_) {
        paintDot(p, QRectF(0, 0, diameter_, diameter_), pal, onlineAmount_.value(), bordered_);
        return;
    }
    const QString t = text();
    if (t.isEmpty()) return;
    p.setFont(kitFont(AppTextStyles::labelSmall(), 400));
    double x = 0;
    if (online_) {
        // Drawn only while online, hence the full colour and not the tween's value. In a height of
        // 16 the dot starts at 5.
        paintDot(p, QRectF(0, (height() - 6) / 2.0, 6, 6), pal, 1.0, false);
        x = 10;
    }
    p.setPen(online_ ? KitRoles::accent(pal) : KitRoles::textSecondary(pal));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, t);
}

// ---- SelfNoteAvatar

SelfNoteAvatar::SelfNoteAvatar(ProviderContainer& scope, int size, QWidget* parent) : QWidget(parent), size_(size)
{
    setObjectName(QStringLiteral("selfNoteAvatar"));
    setFixedSize(size, size);
    sub_ = scope.listen(minimalAvatarProvider, [this](const bool& on) {
        minimal_ = on;
        update();
    }, true);
}

void SelfNoteAvatar::paint(QPainter& p, const QRectF& box, const AppPalette& pal, Brightness brightness, bool minimal)
{
    // A fixed seed gives this avatar the same colours wherever it is drawn at the same brightness.
    const MonogramColors pair = MinimalAvatarColors::forSeed(QStringLiteral("self-note"), brightness);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(minimal ? pair.background : KitRoles::mutedFill(pal));
    p.drawEllipse(box);
    const double g = box.width() * 0.5;
    drawNoteGlyph(p, QRectF(box.center().x() - g / 2, box.center().y() - g / 2, g, g),
                  minimal ? pair.foreground : KitRoles::textSecondary(pal));
    p.restore();
}

void SelfNoteAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(0, 0, size_, size_), AppPaletteContext::palette(this), AppPaletteContext::theme(this).brightness(), minimal_);
}

// ---- Group avatars

GroupChatListAvatar::GroupChatListAvatar(ProviderContainer& scope, QString groupId, int size, bool minimalAllowed,
                                         QWidget* parent)
    : QWidget(parent), scope_(scope), groupId_(std::move(groupId)), size_(size), minimalAllowed_(minimalAllowed)
{
    setObjectName(QStringLiteral("groupChatListAvatar"));
    setFixedSize(size, size);
    makeAccessibleControl(this, {.role = QAccessible::Graphic, .name = appL10n().commonGroupAvatar(), .keys = false});
    sub_ = scope.listen(minimalAvatarProvider, [this](const bool& on) {
        minimal_ = minimalAllowed_ && on;
        // Forgetting the brightness gets watch() past its early return, as the style can change
        // while the brightness does not.
        watched_.reset();
        watch();
    }, true);
}

void GroupChatListAvatar::watch()
{
    const Brightness brightness = AppPaletteContext::theme(this).brightness();
    // Palette and parent events often leave the brightness as it was; the subscriptions are then
    // kept.
    if (watched_ == brightness) return;
    watched_ = brightness;
    sources_.clear();
    const GroupAvatarSourcesWatch sources = scope_.read(groupAvatarSourcesProvider);
    // With no source to ask, the avatar shows what url_ and file_ already hold, and with both
    // empty that is the group glyph.
    if (!sources) return reload();
    sources_ = sources(groupId_, brightness, minimal_, [this](const GroupAvatarSources& now) {
        // Repeated news of the same sources is ignored, because reload() would clear the picture
        // first.
        if (now.avatarUrl == url_ && now.composedFile == file_) return;
        url_ = now.avatarUrl;
        file_ = now.composedFile;
        reload();
    });
}

void GroupChatListAvatar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The brightness comes from the window the avatar is in.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) watch();
}

void GroupChatListAvatar::reload()
{
    const int token = ++*generation_;
    picture_ = QImage();
    // update() only queues a repaint, so this one call also covers a picture set further down.
    update();
    auto cache = scope_.read(networkImageCacheProvider);
    // The uploaded picture comes first; the minimal style passes over it and goes to the composed
    // file.
    if (!url_.isEmpty() && !minimal_ && cache) {
        const QString url = unifiedAvatarResolved(url_);
        const int px = UnifiedAvatar::decodeTargetPx(size_, devicePixelRatioF());
        if (auto warm = cache->peek(url, px)) {
            picture_ = *warm;
            return;
        }
        fireAndForget("groupAvatar.photo", fetchPicture(this, cache, generation_, token, url, px));
        return;
    }
    picture_ = composedPicture(file_, size_);
}

QImage GroupChatListAvatar::composedPicture(const QString& file, int size)
{
    if (file.isEmpty()) return QImage();
    QFile in(file);
    // Reads the file on the calling thread and decodes for three pixels per unit, so size 40 asks
    // for 120. An empty path or a file that cannot be opened gives a null image, which paint()
    // turns into the group glyph.
    return in.open(QIODevice::ReadOnly) ? NetworkImageCache::decodeCovering(in.readAll(), qRound(3.0 * size)) : QImage();
}

Task<void> GroupChatListAvatar::fetchPicture(QPointer<GroupChatListAvatar> self, std::shared_ptr<NetworkImageCache> cache,
                                             std::shared_ptr<int> generation, int token, QString url, int px)
{
    ImageLoad request;
    request.url = url;
    request.decodePx = px;
    const QImage image = co_await cache->load(std::move(request));
    // Covers both a widget destroyed during the load and an address replaced by a later reload().
    if (!self || *generation != token) co_return;
    self->picture_ = image;
    self->update();
}

void GroupChatListAvatar::paint(QPainter& p, const QRectF& box, const AppPalette& pal, const QImage& picture)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The corners scale with the box: a box of 50 has a radius of 12.
    clip.addRoundedRect(box, kGroupAvatarRadius * box.width(), kGroupAvatarRadius * box.height());
    p.setClipPath(clip);
    // Filled first, so that transparent parts of a picture show this colour.
    p.fillRect(box, KitRoles::mutedFill(pal));
    if (!picture.isNull()) {
        drawCoverImage(p, box, picture);
    } else {
        const double g = 0.5 * box.width();
        drawGroupGlyph(p, QRectF(box.center().x() - g / 2, box.center().y() - g / 2, g, g), KitRoles::textTertiary(pal));
    }
    p.restore();
}

void GroupChatListAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(0, 0, size_, size_), AppPaletteContext::palette(this), picture_);
}

GroupPictures::GroupPictures(ProviderContainer& scope, int size, std::function<void()> changed)
    : scope_(scope), size_(size), changed_(std::move(changed))
{
}

// The first request for a key starts a watch, and later ones return whatever it has brought so
// far, which may be a null image. changed_ tells the owner when to ask again.
QImage GroupPictures::picture(const QString& groupId, Brightness brightness, bool minimal)
{
    const QString key = groupId + u'|' + brightnessName(brightness) + (minimal ? QStringLiteral("|m") : QString());
    if (const auto known = watches_.constFind(key); known != watches_.constEnd()) return (*known)->picture;
    auto watch = std::make_shared<Watch>();
    // Stored before subscribing, so that if a source reports at once and changed_ calls back into
    // picture(), the entry is found and no second watch is made.
    watches_.insert(key, watch);
    if (const GroupAvatarSourcesWatch sources = scope_.read(groupAvatarSourcesProvider)) {
        // The watch owns its subscriptions and they hold this callback, so a strong pointer here
        // would keep the watch alive in a circle.
        std::weak_ptr<Watch> weak = watch;
        watch->subs = sources(groupId, brightness, minimal, [this, weak](const GroupAvatarSources& now) {
            const std::shared_ptr<Watch> w = weak.lock();
            // Only the composed file is followed here; a group's uploaded picture address is left
            // to the caller.
            if (!w || w->file == now.composedFile) return;
            w->file = now.composedFile;
            w->picture = GroupChatListAvatar::composedPicture(w->file, size_);
            if (changed_) changed_();
        });
    }
    return watch->picture;
}

// ---- AvatarUploadingOverlay

AvatarUploadingOverlay::AvatarUploadingOverlay(int size, std::optional<double> borderRadius, QWidget* parent)
    : QWidget(parent), size_(size), radius_(borderRadius)
{
    setObjectName(QStringLiteral("avatarUploadingOverlay"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The ticks only ask for a repaint. The angle comes from the clock, so missed frames do not
    // slow the spinner.
    frames_ = Clock::current().periodic(kSpinnerStepMs, [this] { update(); });
}

void AvatarUploadingOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& pal = AppPaletteContext::palette(this);
    const QRectF box(0, 0, size_, size_);
    p.setPen(Qt::NoPen);
    p.setBrush(KitRoles::scrim(pal));
    if (radius_) p.drawRoundedRect(box, *radius_, *radius_);
    else p.drawEllipse(box);
    // One turn a second: 250 ms into the second gives 90 degrees.
    const double angle = static_cast<double>(Clock::current().nowMs() % 1000) / 1000.0 * 360.0;
    p.setPen(QPen(KitRoles::onAccent(pal), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The ring is 22 across; moving it in by half the 2.5 stroke keeps it within that.
    const QRectF spin(box.center().x() - 11 + 1.25, box.center().y() - 11 + 1.25, 22 - 2.5, 22 - 2.5);
    // Qt counts angles anticlockwise, so the minus sign makes the three-quarter arc turn
    // clockwise.
    p.drawArc(spin, qRound(-angle * 16), 270 * 16);
}
