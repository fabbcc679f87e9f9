#pragma once
// How each encryption status of a direct conversation looks: its lock glyph, tooltip,
// headline, colour and explanation, and the glyph itself (a stroked lock that can be open, carry
// a plus, or be struck through).

#include "app/core/e2ee_policy/chat_encryption_status.h"

#include <QColor>
#include <QPainter>
#include <QString>
#include <QWidget>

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EncryptionGlyphVariant variant_;
    QColor color_;
};
