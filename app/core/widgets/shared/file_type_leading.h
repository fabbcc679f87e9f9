#pragma once
// The leading square of a file in a list: the picture itself as a cover thumbnail with rounded
// corners when the file is an image that decodes, else the tinted file-type icon.
//
//   row->addWidget(new FileTypeLeading(file.name, imagePathOrNone, 36, row));

#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <optional>

// The file-type tile of a name and MIME type drawn into box (a square).
void paintFileTypeIcon(QPainter& p, const QRectF& box, const std::optional<QString>& name, const std::optional<QString>& mime, bool dark);

// A picture decoded for a square of side logical pixels: the shorter edge at side x ratio (the
// longer at most 16 times that), never enlarged; null when it does not decode.
QImage coverThumbnail(const QString& path, int side, double devicePixelRatio);

class FileTypeLeading : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRadius = 8;

    // imagePath: only for images; other files always get the type icon.
    FileTypeLeading(QString name, std::optional<QString> imagePath, int side, QWidget* parent = nullptr);

    bool showsThumbnail() const { return !thumbnail_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QImage thumbnail_;
};
