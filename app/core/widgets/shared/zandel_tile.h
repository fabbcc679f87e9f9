#pragma once
// A mini app's icon and its tile. The icon comes from an explicit address, else the icon the
// mini app's page declares, else the site's "/favicon.ico"; the request carries the session
// cookie only where zandelFaviconHeaders allows it. Every failure ends in the sparkle.
//
//   auto* icon = new ZandelFavicon(scope, {.pageUrl = app.url, .iconUrl = app.iconUrl});
//   auto* tile = new ZandelTile(scope, {.app = {host, name, iconUrl, url}, .width = 80, .onTap = open});

#include "app/core/widgets/shared/kit_motion.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "app/core/text/zandel_identity.h"
#include "platform/async/task.h"
#include "platform/http_server/http_headers.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"
#endif

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class NetworkImageCache;
class SecureStore;

enum class ZandelIconShows { placeholder, fallback, picture };

// The four-pointed sparkle of a mini app without a usable icon.
void paintZandelSparkle(QPainter& painter, const QRectF& box, const QColor& color);

// A vector icon from the image cache's file store. A new address fetches again; new headers
// for the same address do not. The placeholder while loading, the fallback when the fetch fails
// or the file is no drawable SVG.
class CachedSvgIcon : public QWidget {
    Q_OBJECT
public:
    using Paint = std::function<void(QPainter&, const QRectF&)>;
    CachedSvgIcon(std::shared_ptr<NetworkImageCache> cache, int size, Paint placeholder, Paint fallback,
                  QWidget* parent = nullptr);
    ~CachedSvgIcon() override;

    void setSource(const QString& url, const HttpHeaders& headers);
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    const QString& url() const { return url_; }
    ZandelIconShows shows() const { return shows_; }
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static Task<void> fetch(QPointer<CachedSvgIcon> self, std::shared_ptr<NetworkImageCache> cache,
                            std::shared_ptr<int> generation, int token, QString url, HttpHeaders headers, int px);

    std::shared_ptr<NetworkImageCache> cache_;
    int size_;
    Paint placeholder_;
    Paint fallback_;
    double cornerRadius_ = 0;
    QString url_;
    ZandelIconShows shows_ = ZandelIconShows::placeholder;
    QImage picture_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

struct ZandelFaviconOptions {
    QString pageUrl;
    QString iconUrl;      // explicit icon; used when it is an http(s) address
    int imageSize = 32;
    int fallbackSize = 24;
    bool operator==(const ZandelFaviconOptions&) const = default;
};

class ZandelFavicon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCornerRadius = 10;

    ZandelFavicon(ProviderContainer& scope, ZandelFaviconOptions options, QWidget* parent = nullptr);
    ~ZandelFavicon() override;

    void setOptions(ZandelFaviconOptions options);
    const ZandelFaviconOptions& options() const { return options_; }

    // The address the icon comes from now; empty: the sparkle.
    const QString& source() const { return source_; }
    bool explicitSource() const { return explicit_; }
    bool svg() const;
    // The headers of the icon's request (none until the token read has given a value).
    const HttpHeaders& headers() const { return headers_; }
    bool tokenPending() const { return !token_.has_value(); }
    ZandelIconShows shows() const;
    // The raster picture shown; null for SVG icons (see svgIcon()).
    const QImage& picture() const { return picture_; }
    CachedSvgIcon* svgIcon() const { return svg_; }

    QSize sizeHint() const override { return {options_.imageSize, options_.imageSize}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void watchIdentity();
    void readToken();
    void rebuild();
    void paintPlaceholder(QPainter& p, const QRectF& box) const;
    void paintFallback(QPainter& p, const QRectF& box) const;
    static Task<void> tokenRead(QPointer<ZandelFavicon> self, std::shared_ptr<SecureStore> store, int generation);
    static Task<void> fetchPicture(QPointer<ZandelFavicon> self, std::shared_ptr<NetworkImageCache> cache,
                                   std::shared_ptr<int> generation, int token, QString url, HttpHeaders headers, int px);

    ProviderContainer& scope_;
    ZandelFaviconOptions options_;
    std::shared_ptr<NetworkImageCache> cache_;
    ProviderSubscription openedSub_;
    ProviderSubscription identitySub_;
    std::optional<QSet<QString>> opened_;
    ZandelIdentity identity_;
    // Outer empty: the token read is running and has produced no value yet.
    std::optional<std::optional<QString>> token_;
    int tokenGeneration_ = 0;
    QString source_;
    bool explicit_ = false;
    HttpHeaders headers_;
    QString rasterKey_;
    ZandelIconShows rasterShows_ = ZandelIconShows::placeholder;
    QImage picture_;
    KitTween fade_;
    std::shared_ptr<int> pictureGeneration_ = std::make_shared<int>(0);
    CachedSvgIcon* svg_ = nullptr;
};

struct ZandelTileApp {
    QString host;
    QString name;      // as stored; one that only repeats the host is no name
    QString iconUrl;
    QString pageUrl;
};

struct ZandelTileOptions {
    ZandelTileApp app;
    int width = 80;
    std::optional<QColor> boxColor;   // the muted fill when absent
    bool shadow = false;
    bool highlighted = false;         // the mini app has an open window
    bool pinned = false;
    std::function<void()> onTap;
    std::function<void()> onLongPress;
};

// The square icon box with the name under it; lifts under the mouse, a button to assistive tools.
class ZandelTile : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kBox = 56;
    static constexpr int kBoxRadius = 12;
    static constexpr int kNameGap = 8;
    static constexpr int kPinIcon = 12;
    static constexpr int kPinSpace = 2;
    static constexpr int kPinOverhang = 4;
    static constexpr int kLongPressMs = 500;

    ZandelTile(ProviderContainer& scope, ZandelTileOptions options, QWidget* parent = nullptr);
    ~ZandelTile() override;

    QString shownName() const { return text(); }
    ZandelFavicon* favicon() const { return favicon_; }
    const ZandelTileOptions& options() const { return options_; }
    // The icon box and the pin badge at rest, in the tile's coordinates.
    QRectF boxRect() const;
    QRectF pinRect() const;
    double liftScale() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void placeFavicon();
    void applyIdentity(const ZandelIdentity& identity);
    int nameHeight() const;

    ZandelTileOptions options_;
    QString origin_;
    ZandelFavicon* favicon_;
    KitTween lift_;
    TimerHandle longPress_;
    bool longPressed_ = false;
    ProviderSubscription identitySub_;
};
