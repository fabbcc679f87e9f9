/*
 * Narrows loosely typed call arguments to the forms the handlers use.
 */
#include "runner/channels/channel_readers.h"

#include "platform/channels/method_channel.h"

qint32 readIntArg(const QVariant& args, const QString& key)
{
    // Unsigned casts keep the low 32 bits: 4294967301 gives 5, 4294967295 gives -1.
    return static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(ChannelArgs::integer(args, key))));
}

void readLabelArg(const QVariant& args, const QString& key, QString& label)
{
    const QString text = ChannelArgs::text(args, key);
    if (!text.isEmpty()) label = text;
}
