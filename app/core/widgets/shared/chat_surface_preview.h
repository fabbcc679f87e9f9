#pragma once
// A live sample of a conversation's surface: a backdrop with an incoming bubble, a time pill and
// an outgoing bubble in the current theme's chat colours. Without a backdrop of its owner's the
// plain conversation colour shows; an owner whose backdrop tints the user's bubble says so with
// an own-bubble fill.
//
//   auto* preview = new ChatSurfacePreview(this, l.chatColorSchemeSampleIncoming(), l.chatColorSchemeSampleOutgoing());
//   preview->setBackdrop(new ChatWallpaperCanvas);

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

class ChatSurfacePreview : public QWidget {
    Q_OBJECT
public:
    // The fill of the user's bubble for the dark (true) or light theme, or none for the palette's.
    using OwnBubbleFill = std::function<std::optional<QColor>(bool dark)>;

    explicit ChatSurfacePreview(QWidget* parent = nullptr, QString incomingText = {}, QString outgoingText = {});

    // Takes the widget as the surface behind the bubbles.
    void setBackdrop(QWidget* backdrop);
    void setOwnBubbleFill(OwnBubbleFill fill);
    QLabel* outgoingBubble() const { return outgoing_; }
    QLabel* incomingBubble() const { return incoming_; }
    // The outgoing sample's fill as shown now.
    QColor outgoingFill() const;
    // Recolours the samples from the theme in force (theme changes reach it on their own).
    void restyle();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::optional<QColor> ownFill() const;

    QPointer<QWidget> backdrop_;
    OwnBubbleFill ownBubbleFill_;
    QWidget* column_;
    QLabel* incoming_;
    QLabel* pill_;
    QLabel* outgoing_;
};
