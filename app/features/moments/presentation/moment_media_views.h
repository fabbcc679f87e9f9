#pragma once
// A moment's images and files on its card: one image at its own shape (at most 480 tall), more
// as 100-square cells (the first nine), and the files as rows with their type mark and size.
// A tap on an image asks for the viewer with every image of the moment; a secondary press on
// an image or a file hands its content to the card's menu.
//
//   auto* grid = new MomentImageGrid(scope, moment.images, {.open = open, .secondary = menu});
//   QSize shown = momentSingleImageSize(2.0, 400);  // 400 x 200

#include "app/core/files/viewer_collection.h"
#include "app/features/moments/data/moment_item.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class NetworkImageCache;
class ProviderContainer;

namespace MomentMediaLook {
inline constexpr int kCell = 100;
inline constexpr int kCellGap = 4;
inline constexpr int kCellRadius = 10;
inline constexpr int kMaxCells = 9;
inline constexpr int kSingleMaxHeight = 480;
inline constexpr int kSingleRadius = 8;
inline constexpr int kSingleProbePx = 64;
inline constexpr int kFileRowGap = 8;
} // namespace MomentMediaLook

// An http(s) address as it is; any other non-empty text as a path on the web origin.
QString resolveMomentMediaUrl(const QString& pathOrUrl);
// The shown size of a single image of width / height `ratio` in `available` width.
QSize momentSingleImageSize(double ratio, int available);
// Top-left corners of `count` squares of `side`, left to right `gap` apart, wrapping at width;
// and the height they take.
QList<QPoint> wrapSquares(int count, int width, int side, int gap);
int wrapSquaresHeight(int count, int width, int side, int gap);
// "512B", "1.5KB", "5.5MB".
QString formatMomentFileSize(int64_t bytes);
// The last path part up to its "?"; "file" when nothing is left.
QString momentFileNameFromUrl(const QString& url);

struct MomentMediaActions {
    // The viewer on the collection at an index.
    std::function<void(const std::vector<ViewerContent>& collection, int index)> open;
    // A secondary press on a medium with a non-empty address, at a global position.
    std::function<void(const ViewerContent& content, QPoint globalPos)> secondary;
};

// One picture: a cell cropped to fill, or the single image at its own ratio once known.
class MomentImageView : public QWidget {
    Q_OBJECT
public:
    enum class Shape { cell, single };
    MomentImageView(ProviderContainer& scope, QString url, Shape shape, std::function<void(QPoint)> onSecondary,
                    QWidget* parent = nullptr, int cellSide = MomentMediaLook::kCell);
    bool failed() const { return failed_; }
    bool loaded() const { return !image_.isNull(); }
    // The picture as decoded for the box it is drawn in.
    const QImage& image() const { return image_; }
    std::optional<double> ratio() const { return ratio_; }
    const QString& url() const { return url_; }
    bool hasHeightForWidth() const override { return shape_ == Shape::single; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The box the picture is drawn in, for a width.
    QSize shownSize(int width) const;
    // Called when the box's shape changed (the ratio became known, or the load failed).
    void onShapeChanged(std::function<void()> changed) { shapeChanged_ = std::move(changed); }
    // Shows another picture in the same box: a card bound to another moment keeps its views.
    void setUrl(QString url);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Asks the cache for the picture (a cell) or its shape (a single image).
    void startLoad();
    void probed(const QImage& image);
    // The single image decoded for the box of the current width, once its shape is known.
    void loadShown();
    void arrived(QImage image);
    QString url_;
    Shape shape_;
    int side_;
    std::function<void(QPoint)> onSecondary_;
    QImage image_;
    std::optional<double> ratio_;
    bool failed_ = false;
    std::function<void()> shapeChanged_;
    std::shared_ptr<NetworkImageCache> cache_;
    int shownPx_ = 0;
    // Loads started for an earlier address land in the void.
    int generation_ = 0;
};

class MomentImageGrid : public QWidget {
    Q_OBJECT
public:
    MomentImageGrid(ProviderContainer& scope, QStringList images, MomentMediaActions actions, QWidget* parent = nullptr);
    // Another moment's images in the same views, a cell made or let go only where the counts
    // differ; false (nothing changed) when the shape differs: one image against several.
    bool setImages(const QStringList& images);
    QList<MomentImageView*> cells() const { return cells_; }
    const std::vector<ViewerContent>& collection() const { return collection_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeTiles();
    void addTile(int index);
    // The address of each shown picture, and the name it is read by.
    void nameTiles();
    ProviderContainer& scope_;
    MomentMediaActions actions_;
    std::vector<ViewerContent> collection_;
    QList<QWidget*> tiles_;
    QList<MomentImageView*> cells_;
    bool single_ = false;
};

class MomentFileList : public QWidget {
    Q_OBJECT
public:
    MomentFileList(QList<MomentFileRef> files, MomentMediaActions actions, QWidget* parent = nullptr);
};
