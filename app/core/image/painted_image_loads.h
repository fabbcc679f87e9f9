#pragma once
// Pictures painted straight from the application's image cache: one decoded at the asked size
// is returned at once; otherwise it is loaded once and changed() asks for another paint. An
// address that does not load is remembered and not asked for again.

#include <QImage>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

class NetworkImageCache;

class PaintedImageLoads : public QObject {
    Q_OBJECT
public:
    // `label` names the background loads in the log.
    PaintedImageLoads(std::shared_ptr<NetworkImageCache> cache, const char* label, QObject* parent = nullptr);

    std::optional<QImage> image(const QString& url, int px);
    bool failed(const QString& url) const { return failed_.contains(url); }

signals:
    void changed();

private:
    std::shared_ptr<NetworkImageCache> cache_;
    const char* label_;
    QSet<QString> loading_; // url + "@" + size
    QSet<QString> failed_;
};
