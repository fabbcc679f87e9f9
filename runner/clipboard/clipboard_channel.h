#pragma once
// The clipboard's files and images for the app: file lists as text/uri-list (with the GNOME
// copied-files form when writing), images as PNG bytes. Plain text goes through Qt directly.

#include "platform/channels/standard_codec.h"

#include <QStringList>
#include <QVariant>

// Existing files (not folders) of the clipboard's file list, in its order.
QStringList readClipboardFiles();
// {"bytes": PNG, "ext": "png"}, or null when the clipboard holds files or no image.
QVariant readClipboardImage();
// Puts the existing paths of {"paths": [...]} on the clipboard; false when none exists.
bool writeClipboardFiles(const QVariant& args);
// Decodes {"bytes": image file}, lays it over opaque white and puts it on the clipboard.
bool writeClipboardImage(const QVariant& args);

MethodReply handleClipboardChannelCall(const MethodCall& call);
