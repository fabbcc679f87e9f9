#pragma once
// Loads a background picture file for one paint width on a worker and keeps the image it had
// until the new one is ready, so a resize or a new picture never flashes the plain colour.
//
//   loader->request(path, qRound(width() * devicePixelRatioF()));   // changed() when it lands

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

class WallpaperImageLoader : public QObject {
    Q_OBJECT
public:
    explicit WallpaperImageLoader(QObject* parent = nullptr);
    ~WallpaperImageLoader() override;

    // An empty path drops the image. The same path and width again do nothing.
    void request(const QString& path, int decodeWidth);
    const QImage& image() const { return image_; }
    const QString& path() const { return path_; }
    int decodeWidth() const { return width_; }

signals:
    void changed();

private:
    QImage image_;
    QString path_;
    int width_ = 0;
    int generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
