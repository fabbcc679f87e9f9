/*
 * Turns the arguments of a configure call into fresh label and directive values, so that nothing
 * of an earlier call lingers and one bad entry does not spoil the rest.
 */
#include "runner/screenshot/screenshot_settings.h"

#include "platform/channels/method_channel.h"
#include "runner/channels/channel_readers.h"

ScreenshotLabels readScreenshotLabels(const QVariant& args)
{
    ScreenshotLabels l;
    // Ties each channel key to the field it fills. A label added to the struct needs a line here
    // too, or it keeps its built-in text whatever the app sends.
    const std::pair<const char*, QString*> keys[] = {
        {"labelPen", &l.labelPen},
        {"labelRect", &l.labelRect},
        {"labelArrow", &l.labelArrow},
        {"labelPenRed", &l.labelPenRed},
        {"labelPenWhite", &l.labelPenWhite},
        {"labelPenMask", &l.labelPenMask},
        {"labelUndo", &l.labelUndo},
        {"labelCopy", &l.labelCopy},
        {"labelSave", &l.labelSave},
        {"labelSendTo", &l.labelSendTo},
        {"labelSendToCurrent", &l.labelSendToCurrent},
        {"labelCancel", &l.labelCancel},
        {"labelMore", &l.labelMore},
        {"labelManage", &l.labelManage},
        {"labelAddDirective", &l.labelAddDirective},
        {"labelSendPrefix", &l.labelSendPrefix},
        {"labelSelfHint", &l.labelSelfHint},
        {"labelSelfHintKey", &l.labelSelfHintKey},
    };
    for (const auto& [key, label] : keys) readLabelArg(args, QString::fromLatin1(key), *label);
    return l;
}

QList<ScreenshotDirective> readScreenshotDirectives(const QVariant& args)
{
    QList<ScreenshotDirective> out;
    for (const QVariant& entry : ChannelArgs::list(args, QStringLiteral("directives"))) {
        // An entry of another type is passed over and reading goes on.
        if (!ChannelArgs::isMap(entry)) continue;
        ScreenshotDirective d{ChannelArgs::text(entry, QStringLiteral("id")), ChannelArgs::text(entry, QStringLiteral("name")),
                              ChannelArgs::text(entry, QStringLiteral("agent")), ChannelArgs::text(entry, QStringLiteral("caption"))};
        // Of three maps whose second has no id, the first and third remain, in that order.
        if (!d.id.isEmpty()) out.append(std::move(d));
    }
    return out;
}
