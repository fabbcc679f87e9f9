#pragma once
// How each encryption status of a direct conversation looks: its lock glyph, tooltip,
// headline, colour and explanation, and the glyph itself (a stroked lock that can be open, carry
// a plus, or be struck through).

#include "app/core/widgets/shared/kit_motion.h"
#include "app/core/e2ee_policy/chat_encryption_status.h"

#include <QColor>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

enum class EncryptionGlyphVariant { locked, open, addable, slashed };

struct ChatEncryptionVisual {
    EncryptionGlyphVariant variant;
    QString tooltip;
    QString headline;
};

ChatEncryptionVisual chatEncryptionVisual(ChatEncryptionStatus status);
QColor chatEncryptionColor(ChatEncryptionStatus status, bool dark);
QString chatEncryptionBody(ChatEncryptionStatus status, bool agentPeer);

namespace EncryptionGlyphLook {
inline constexpr double kStroke = 0.075;
inline constexpr double kSlashClearFactor = 2.6;
} // namespace EncryptionGlyphLook

// Draws the glyph into the square of side size at the painter's origin.
void paintEncryptionGlyph(QPainter& painter, EncryptionGlyphVariant variant, double size, const QColor& color);

class EncryptionGlyph : public QWidget {
    Q_OBJECT
public:
    EncryptionGlyph(EncryptionGlyphVariant variant, int size, QColor color, QWidget* parent = nullptr);
    void set(EncryptionGlyphVariant variant, QColor color);
    EncryptionGlyphVariant variant() const { return variant_; }
    const QColor& color() const { return color_; }
    // With a duration, a change fades the old glyph out while the new one fades in.
    void setCrossFadeMs(int ms) { crossFadeMs_ = ms; }
    // Fades the glyph in from nothing (its control just appeared).
    void fadeIn();
    // Fades the glyph out to nothing, then runs done (not when a change or fade-in came first).
    void fadeOut(std::function<void()> done);
    // 1 when no change is under way.
    double fadeProgress() const { return fade_.value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startFade();

    EncryptionGlyphVariant variant_;
    QColor color_;
    int crossFadeMs_ = 0;
    std::optional<std::pair<EncryptionGlyphVariant, QColor>> previous_;
    bool fadingOut_ = false;
    std::function<void()> fadedOut_;
    KitTween fade_{[this] { update(); }, 1.0};
};
