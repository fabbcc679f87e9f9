#pragma once
// What a model-service turn shows the model: the system text, the user message with images
// inline and a list of what the model cannot perceive, and the compaction of old tool results
// that keeps the request within its content budget.

#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/json/json.h"

#include <QString>

inline constexpr int kApiContentBudget = 120'000;
inline constexpr int kApiCompactedToolResult = 400;
inline constexpr qint64 kApiMaxInlineImageBytes = 6'291'456;

QString composeSystemContent(const HostRunRequest& request, bool toolsSupported);
Json buildUserMessage(const HostRunRequest& request, bool vision);
// Shortens the oldest tool results until the contents fit the budget.
void trimForBudget(Json& messages);
// "data:image/png;base64,..." of an image file of at most 6 MiB; none otherwise.
std::optional<QString> imageDataUrl(const QString& path);
