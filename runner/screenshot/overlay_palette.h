#pragma once
// The overlay's colours, shared by the selection chrome, the toolbar and the strokes.

#include <QColor>

namespace OverlayPalette {
inline const QColor accent{0xFF, 0x81, 0x2A};
inline const QColor accentHover{0xFF, 0x9B, 0x52};
inline const QColor bar{0x25, 0x24, 0x22};
inline const QColor hover{0x3A, 0x38, 0x35};
inline const QColor tooltip{0x14, 0x13, 0x12};
inline const QColor text{0xF5, 0xF3, 0xEF};
inline const QColor muted{0x8A, 0x86, 0x80};
inline const QColor red{0xD9, 0x43, 0x3E};
inline const QColor white{0xFF, 0xFF, 0xFF};
inline const QColor mask{0x14, 0x13, 0x12};
} // namespace OverlayPalette
