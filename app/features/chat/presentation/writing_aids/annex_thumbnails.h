#pragma once
// Link-preview thumbnails of a transcript through the application's image cache: a picture
// decoded at the asked size is drawn at once; otherwise it is loaded once and changed() asks
// the view to paint again. An address that does not load stays a tile with a link glyph.

#include "app/core/image/painted_image_loads.h"
#include "app/features/chat/presentation/writing_aids/bubble_annex_layout.h"

#include <QObject>

#include <memory>

class AnnexThumbnails : public QObject, public AnnexImageSource {
    Q_OBJECT
public:
    AnnexThumbnails(std::shared_ptr<NetworkImageCache> cache, QObject* parent = nullptr);

    std::optional<QImage> thumbnail(const QString& url, int px) override;
    bool failed(const QString& url) const override { return loads_.failed(url); }

signals:
    void changed();

private:
    PaintedImageLoads loads_;
};
