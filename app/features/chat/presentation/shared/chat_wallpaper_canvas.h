#pragma once
// A conversation's background: the plain conversation colour, the picture over it cropped to
// cover, and in the dark theme the entry's scrim over the picture. The chat room paints the
// same behind its transcript through paintBackdrop.
//
//   auto* canvas = new ChatWallpaperCanvas(this);
//   canvas->setWallpaper(entry, notifier->imagePathOf(*entry));

#include "app/features/chat/logic/wallpaper/chat_wallpaper_notifier.h"

#include <QImage>
#include <QWidget>

#include <optional>

class AppPalette;
class QPainter;
class WallpaperImageLoader;

class ChatWallpaperCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ChatWallpaperCanvas(QWidget* parent = nullptr);

    void setWallpaper(std::optional<WallpaperEntry> entry, QString imagePath);
    const QImage& image() const;
    WallpaperImageLoader* loader() const { return loader_; }

    // The picture's decode width for a widget: round(logical width × pixel ratio).
    static int decodeWidthFor(const QWidget* widget);
    // Base colour, the picture covering `area` (when there is one) and the dark scrim above 0.
    static void paintBackdrop(QPainter& painter, const QRect& area, const AppPalette& palette, bool dark, const QImage& image,
                              double scrim);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void load();

    std::optional<WallpaperEntry> entry_;
    QString path_;
    WallpaperImageLoader* loader_;
};
