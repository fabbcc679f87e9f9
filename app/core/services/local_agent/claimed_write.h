#pragma once
// Checks on a model's final reply: a tool call written out as text instead of made, and a
// claim that something was saved next to a denial that it was.

#include <QString>
#include <QStringList>

// Whether the reply holds a tool call written as text: a JSON-like call envelope, or one of
// the offered tool names written like a call.
bool looksLikeLeakedToolCall(const QStringList& toolNames, const QString& text);
// The reply says something was recorded or saved (English or Chinese).
bool claimsWrite(const QString& text);
// The reply says something could not be saved.
bool deniesWrite(const QString& text);
