#pragma once
// The Files tab's list: one painted card per row of the downloads model (downloading with its
// bar, completed with its thumbnail or file-type icon, failed with its text actions), the
// locate ring around a located row, and the row's open and menu gestures. Thumbnails come
// from the application's image cache, decoded on a worker at the size they are shown.

#include "app/features/chat/presentation/downloads/downloads_list_model.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>

class AppTheme;
class NetworkImageCache;

class DownloadRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 64;
    static constexpr int kLead = 40;
    static constexpr int kMetaWidth = 96;
    // Room around a card for its locate ring, and the feed's side margin.
    static constexpr int kRingRoom = 8;
    static constexpr int kSide = 16;
    static constexpr double kRingSpread = 6;

    // ring: how far the row's locate ring has run (0..1), none while it does not show.
    DownloadRowDelegate(const DownloadsListModel& model, QListView* view, std::shared_ptr<NetworkImageCache> images,
                        std::function<std::optional<double>(const QString& id)> ring);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A failed row's text actions sit at its card's right end.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The card of a row within the row's rectangle.
    static QRect cardBox(const QRect& row);
    // The thumbnail of a completed picture at the view's scale once it is decoded.
    std::optional<QImage> thumbnail(const DownloadItem& item) const;

private:
    // What a completed row paints, kept per row while its entry, its room, the theme's brightness,
    // the fonts and the scale stay: its name shaped (and elided to its room) once instead of
    // measured and shaped again at every paint, its size and time shaped, its file-type tile,
    // and its thumbnail once decoded (found without naming the file again). Kept for the rows
    // of about a hundred screens, so what a long scroll leaves behind stays small.
    struct RowLook {
        QString fileName;
        QString localPath;
        qint64 totalBytes = 0;
        std::optional<qint64> modifiedAtMs;
        int nameWidth = -1;
        bool dark = false;
        QStaticText name;
        QStaticText size;
        QStaticText time;
        bool picture = false;
        QImage thumb;
        QPixmap tile;
    };

    // The failed mark, the thumbnail or the file-type tile; the sticker badge.
    void paintLeading(QPainter& p, const QRectF& lead, const DownloadItem& item, bool sticker, const AppTheme& theme, QColor cardFill,
                      RowLook* look) const;
    void paintThumbnail(QPainter& p, const QRectF& lead, const QImage& thumb, QColor cardFill) const;
    // Starts the decode once; the row repaints when it is in.
    void requestThumbnail(const DownloadItem& item) const;
    int thumbnailPx() const;
    // The time column's text, formatted once per minute shown: a formatter is costly to run.
    const QString& timeLabel(qint64 ms) const;
    // The year the time labels leave out, asked for again once a minute: a year's turn makes
    // them and the kept rows again.
    void syncYear() const;

    const DownloadsListModel& model_;
    QPointer<QListView> view_;
    std::shared_ptr<NetworkImageCache> images_;
    std::function<std::optional<double>(const QString& id)> ring_;
    mutable QSet<QString> requested_;
    // A screen of rows draws the same card and the same few file-type tiles again and again:
    // the card's rounded ends and each tile are painted once per size, colour and scale and
    // then blitted, the card's middle filled plainly.
    void paintCard(QPainter& p, const QRect& card, QColor fill) const;
    const QPixmap& iconPixmap(const QString& fileName, bool dark) const;
    // The card's colour outside a thumbnail's rounded box, laid over the picture: a plain blit
    // of the picture and of this mask instead of filling a rounded path with the picture.
    const QPixmap& cornerMask(QColor fill) const;
    mutable QHash<QString, QPixmap> pixmaps_;
    mutable QHash<quint64, QPixmap> cardStrips_;
    mutable QHash<QRgb, QPixmap> cornerMasks_;
    // The view's scale the kept pixmaps and rows were made at; a new one makes them again.
    void syncRatio() const;
    mutable double pixmapsRatio_ = 0;
    // The row fonts, made again only when the text scale changes.
    void syncFonts() const;
    mutable double fontsScale_ = -1;
    mutable QFont nameFont_;
    mutable QFont metaFont_;
    mutable QFontMetricsF nameMetrics_{QFont()};
    RowLook& lookFor(const DownloadItem& item, int nameWidth, bool dark) const;
    mutable QHash<QString, RowLook> looks_;
    // The size and time texts shaped once per text: a folder holds few distinct ones, so a
    // scroll through thousands of rows shapes a handful.
    const QStaticText& metaText(const QString& text) const;
    mutable QHash<QString, QStaticText> metaTexts_;
    mutable QHash<qint64, QString> sizeLabels_;
    mutable QHash<qint64, QString> timeLabels_; // by minute
    mutable int timeLabelsYear_ = 0;
    mutable qint64 yearCheckedUntilMs_ = 0;
};

class DownloadsFeedView : public QListView {
    Q_OBJECT
public:
    explicit DownloadsFeedView(QWidget* parent = nullptr);

    // A double click on a completed row; a right click on one, at a global point.
    std::function<void(const DownloadRow& row)> onOpen;
    std::function<void(const DownloadRow& row, QPoint global)> onMenu;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The completed row whose card is under the point, or -1.
    int completedRowAt(QPoint viewportPos) const;
};
