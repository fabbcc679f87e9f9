/*
 * Turns an icon name into a QIcon that is coloured when it is drawn. The table kFiles links each
 * listed icon to its SVG resource, and a custom icon engine renders that SVG, recolours it and
 * keeps the result. The colour comes from a role applied to the palette in force at that moment,
 * so an existing QIcon follows a theme change at its next drawing. A label holds a finished pixmap
 * instead, so it has to be given a new one.
 */
#include "app/core/widgets/shared/kit_icons.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <cmath>

namespace {

struct KitIconFile {
    KitIcon icon;
    const char* file;
};

// The single list behind kitIconPath() and kitIconsAll(). A new enum value needs a row here, or
// its path is empty and the list of all icons lacks it. The strings are file names without folder
// or extension.
constexpr KitIconFile kFiles[] = {
    {KitIcon::add, "add"},
    {KitIcon::addUser, "add_user"},
    {KitIcon::agent, "agent"},
    {KitIcon::apps, "apps"},
    {KitIcon::archive, "archive"},
    {KitIcon::archiveImport, "archive_import"},
    {KitIcon::back, "back"},
    {KitIcon::bell, "bell"},
    {KitIcon::bellOff, "bell_off"},
    {KitIcon::block, "block"},
    {KitIcon::camera, "camera"},
    {KitIcon::check, "check"},
    {KitIcon::checkCircle, "check_circle"},
    {KitIcon::chip, "chip"},
    {KitIcon::close, "close"},
    {KitIcon::code, "code"},
    {KitIcon::computer, "computer"},
    {KitIcon::copy, "copy"},
    {KitIcon::crop, "crop"},
    {KitIcon::disk, "disk"},
    {KitIcon::document, "document"},
    {KitIcon::download, "download"},
    {KitIcon::edit, "edit"},
    {KitIcon::eraser, "eraser"},
    {KitIcon::error, "error"},
    {KitIcon::flag, "flag"},
    {KitIcon::folder, "folder"},
    {KitIcon::globe, "globe"},
    {KitIcon::history, "history"},
    {KitIcon::inbox, "inbox"},
    {KitIcon::info, "info"},
    {KitIcon::key, "key"},
    {KitIcon::language, "language"},
    {KitIcon::link, "link"},
    {KitIcon::logout, "logout"},
    {KitIcon::mail, "mail"},
    {KitIcon::message, "message"},
    {KitIcon::network, "network"},
    {KitIcon::palette, "palette"},
    {KitIcon::person, "person"},
    {KitIcon::phone, "phone"},
    {KitIcon::plug, "plug"},
    {KitIcon::qr, "qr"},
    {KitIcon::refresh, "refresh"},
    {KitIcon::removeUser, "remove_user"},
    {KitIcon::settings, "settings"},
    {KitIcon::share, "share"},
    {KitIcon::shield, "shield"},
    {KitIcon::tablet, "tablet"},
    {KitIcon::tag, "tag"},
    {KitIcon::terminal, "terminal"},
    {KitIcon::theme, "theme"},
    {KitIcon::trash, "trash"},
    {KitIcon::unlink, "unlink"},
    {KitIcon::users, "users"},
};

// The root and the gallery set the application palette from the theme they apply.
const AppPalette& paletteInForce()
{
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return AppTheme::forBrightness(dark ? Brightness::dark : Brightness::light).palette();
}

// A kept picture: its size and colour (a disabled icon's colour is the faded one).
struct KitIconPictureKey {
    QSize size;
    // With the colour in the key, light, dark and disabled pictures of one size are separate
    // entries, and a theme change never finds a picture in the old colour.
    QRgb color = 0;
    bool operator==(const KitIconPictureKey&) const = default;
};

size_t qHash(const KitIconPictureKey& key, size_t seed = 0)
{
    // Covers the same fields as operator==, so equal keys have equal hashes; a field added to one
    // belongs in the other.
    return qHashMulti(seed, key.size.width(), key.size.height(), key.color);
}

// Draws the SVG and fills its shape with the colour; pictures are kept per size, mode and colour.
class KitIconEngine : public QIconEngine {
public:
    KitIconEngine(KitIcon icon, KitRole role) : icon_(icon), role_(role) {}

    // The copy starts with an empty cache and fills its own.
    QIconEngine* clone() const override { return new KitIconEngine(icon_, role_); }
    QString key() const override { return QStringLiteral("kit"); }
    QString iconName() override { return kitIconPath(icon_); }
    bool isNull() override { return false; }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        if (size.isEmpty()) return {};
        // The role is applied at each request and not stored as a colour, which is what lets the
        // icon follow the theme. The on/off state is not used.
        QColor color = role_(paletteInForce());
        if (mode == QIcon::Disabled) color = kitFaded(color, KitLook::kDisabledText);
        const KitIconPictureKey key{size, color.rgba()};
        if (const auto it = cache_.constFind(key); it != cache_.constEnd()) return *it;
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer svg(kitIconPath(icon_));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(QPointF(0, 0), size));
        // SourceIn keeps the coverage already drawn and replaces its colour, so only the SVG's
        // alpha matters: its own colours vanish, and soft edges stay soft.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
        painter.end();
        // A theme switch brings new colours; the few kept pictures are dropped then.
        if (cache_.size() > 16) cache_.clear();
        const QPixmap out = QPixmap::fromImage(image);
        cache_.insert(key, out);
        return out;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The picture is made in device pixels: a 20 x 20 rectangle at ratio 1.5 asks for 30 x 30,
        // and the ratio set below makes it cover 20 x 20 again. Setting it detaches pm, so the
        // cached picture keeps its own ratio.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * dpr, mode, state);
        pm.setDevicePixelRatio(dpr);
        painter->drawPixmap(rect, pm);
    }

private:
    KitIcon icon_;
    KitRole role_;
    QHash<KitIconPictureKey, QPixmap> cache_;
};

} // namespace

QList<KitIcon> kitIconsAll()
{
    QList<KitIcon> all;
    for (const KitIconFile& f : kFiles) all.append(f.icon);
    return all;
}

QString kitIconPath(KitIcon icon)
{
    for (const KitIconFile& f : kFiles)
        if (f.icon == icon) return QStringLiteral(":/kit/icons/%1.svg").arg(QLatin1String(f.file));
    // An icon without a row in the table gives an empty path.
    return {};
}

QIcon kitIcon(KitIcon icon, KitRole role)
{
    // QIcon takes ownership of the engine.
    return QIcon(new KitIconEngine(icon, role));
}

void kitIconLabel(QLabel* label, const QIcon& icon, int size)
{
    // The callback holds a copy of the icon, so the caller's may go away. Asking for the pixmap
    // again is enough after a theme change, because the engine then reads the new palette.
    kitFollowTheme(label, [label, icon, size] { label->setPixmap(icon.pixmap(size, size)); });
}
