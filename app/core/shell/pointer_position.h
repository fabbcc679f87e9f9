#pragma once
// The last pointer position, in global logical coordinates, that context menus anchor to:
// every press and every hover is recorded, other pointer events are not.

#include <QPointF>

#include <optional>

namespace PointerPosition {
// Installs the recording on first use; none before any press or hover.
std::optional<QPointF> last();
void install();
bool installed();
} // namespace PointerPosition
