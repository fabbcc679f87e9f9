#pragma once
// The runner's readers of a call's argument map; they never fail (see ChannelArgs for the
// defaults).

#include <QString>
#include <QVariant>

// The integer value of `key`; a 64-bit value keeps its low 32 bits; anything else is 0.
qint32 readIntArg(const QVariant& args, const QString& key);

// Replaces `label` by the text of `key` when that is a non-empty text.
void readLabelArg(const QVariant& args, const QString& key, QString& label);
