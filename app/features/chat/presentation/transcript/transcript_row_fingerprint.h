#pragma once
// What a row's measured height depends on, folded into one number: a row keeps its height
// while its fingerprint stays, and is measured again when it changes.

#include "app/features/chat/presentation/transcript/transcript_row_layout.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <optional>

// names: the hash of the names and cards every row may show (transcriptNamesHash);
// embedHeight: the height the widget standing in the row's text wants, when it has one.
size_t transcriptRowFingerprint(const TranscriptRowInput& input, const QHash<QString, QString>& displayNames, size_t names,
                                std::optional<int> embedHeight);
size_t transcriptNamesHash(const QHash<QString, QString>& userNames, const QHash<QString, UnifiedAvatarOptions>& userCardAvatars,
                           const QHash<QString, ZandelIdentity>& zandelIdentities);
// What a row's embed is made from: a new one is made when it changes.
size_t transcriptEmbedContent(const Message& message);
