#pragma once
// Sticker images: a built-in sticker by its asset path, a collected image file, the grid of
// the collection with its settings tile, and the mark badge of collected files.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// The image fitted into a square; a broken-image icon when it cannot be loaded.
class StickerView : public QWidget {
    Q_OBJECT
public:
    StickerView(QString assetPath, int size, QWidget* parent = nullptr);
    bool broken() const { return image_.isNull(); }
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString assetPath_;
    int size_;
    QImage image_;
};

class CollectedStickerView : public QWidget {
    Q_OBJECT
public:
    CollectedStickerView(QString file, int size, QWidget* parent = nullptr);
    bool broken() const { return image_.isNull(); }
    const QString& file() const { return file_; }
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString file_;
    int size_;
    QImage image_;
};

// The broken-image icon, centred in r.
void paintBrokenImageIcon(QPainter& painter, const QRectF& r, const QColor& color);

struct CollectedStickerGridOptions {
    QStringList files; // already in display order
    std::function<void(const QString& file)> onSend;
    std::function<void(QPoint globalPos)> onOpenSettings;
    int columns = 3;
    int padding = 12;
    int cellSize = 96;
};

class CollectedStickerGrid : public QWidget {
    Q_OBJECT
public:
    explicit CollectedStickerGrid(CollectedStickerGridOptions options, QWidget* parent = nullptr);
    QList<CollectedStickerView*> cells() const;
    QWidget* settingsTile() const { return settingsTile_; }

private:
    CollectedStickerGridOptions options_;
    QWidget* settingsTile_ = nullptr;
};
