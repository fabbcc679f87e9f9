#pragma once
// The leading status glyph of a system line ("✅ Done" → a check icon and "Done").

#include <QString>

#include <optional>
#include <utility>

enum class StatusGlyphIcon { checkCircleOutline, cancelOutlined, block, warningAmber, schedule, infoOutline, lock };

std::pair<std::optional<StatusGlyphIcon>, QString> splitLeadingStatusGlyph(const QString& text);
