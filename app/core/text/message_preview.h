#pragma once
// The one-line preview of a message: the conversation list's last-message line, reply quotes
// and exported transcripts. Not shortened here; views cut it to their width.

#include "app/core/models/fragment.h"

#include <optional>
#include <vector>

// The stored body (a JSON list of fragments) and metadata (a JSON object); "" on any failure.
QString previewFromBodyJson(const QString& bodyJson, const std::optional<QString>& metadataJson = std::nullopt);
// A system line for system metadata, else the fragments' preview.
QString previewForMessage(const std::vector<Fragment>& fragments, const Json* metadata = nullptr);
QString previewFromFragments(const std::vector<Fragment>& fragments);
