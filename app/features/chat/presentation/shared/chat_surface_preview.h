#pragma once
// A live sample of a conversation's surface: its background with an incoming bubble, a time
// pill and an outgoing bubble whose fill follows the picture while colour match is on.
//
//   auto* preview = new ChatSurfacePreview(this);
//   preview->setWallpaper(entry, path);

#include "app/features/chat/logic/wallpaper/chat_wallpaper_notifier.h"

#include <QWidget>

#include <optional>

class ChatWallpaperCanvas;
class QLabel;

class ChatSurfacePreview : public QWidget {
    Q_OBJECT
public:
    explicit ChatSurfacePreview(QWidget* parent = nullptr, QString incomingText = {}, QString outgoingText = {});

    void setWallpaper(std::optional<WallpaperEntry> entry, QString imagePath);
    ChatWallpaperCanvas* canvas() const { return canvas_; }
    QLabel* outgoingBubble() const { return outgoing_; }
    QLabel* incomingBubble() const { return incoming_; }
    // The outgoing sample's fill as shown now.
    QColor outgoingFill() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    std::optional<WallpaperEntry> entry_;
    ChatWallpaperCanvas* canvas_;
    QWidget* column_;
    QLabel* incoming_;
    QLabel* pill_;
    QLabel* outgoing_;
};
