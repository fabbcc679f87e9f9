#pragma once
// How a local agent's reply leaves: cut into messages that fit the wire (fenced code blocks are
// closed at a cut and reopened with their info text), and the no-reply rule that lets an agent
// stay silent.

#include <QString>
#include <QStringList>

inline constexpr int kOutboundChunkLimit = 4000; // UTF-16 code units

QStringList chunkForWire(const QString& text);

struct SuppressionCheck {
    bool suppressed = false;
    QString text;
};

// A reply that as a whole (trailing punctuation aside) is a no-reply word or the no-reply tag is
// suppressed; the tag beside other text is stripped; no other word is touched.
SuppressionCheck applySuppression(const QString& text, bool withAttachments);
