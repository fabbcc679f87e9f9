/*
 * Answers the app's clipboard calls by translating between Qt's clipboard data and plain channel
 * values. Reading turns local file URLs into paths, or an image into PNG bytes; writing checks and
 * converts the input first and touches the clipboard only once something usable is left. Files
 * take precedence over an image when reading.
 */
#include "runner/clipboard/clipboard_channel.h"

#include "platform/channels/method_channel.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

// One local file URL is enough, and web links do not count. Existence is not checked: a copied
// folder counts here though readClipboardFiles() drops it, so both reads then come back without
// content.
bool holdsFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

} // namespace

QStringList readClipboardFiles()
{
    QStringList files;
    const QMimeData* data = clipboard() ? clipboard()->mimeData() : nullptr;
    if (!data || !data->hasUrls()) return files;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists() || info.isDir()) continue;
        files.append(path);
    }
    return files;
}

QVariant readClipboardImage()
{
    const QMimeData* data = clipboard() ? clipboard()->mimeData() : nullptr;
    // Image data offered next to copied files is ignored, leaving them to readClipboardFiles().
    if (!data || holdsFiles(data) || !data->hasImage()) return QVariant();
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return QVariant();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) return QVariant();
    return QVariantMap{{QStringLiteral("bytes"), png}, {QStringLiteral("ext"), QStringLiteral("png")}};
}

bool writeClipboardFiles(const QVariant& args)
{
    const QVariantList paths = ChannelArgs::list(args, QStringLiteral("paths"));
    if (paths.isEmpty() || !clipboard()) return false;
    QList<QUrl> urls;
    for (const QVariant& v : paths) {
        // Unusable entries are skipped, not fatal: of three paths with one existing, that one is
        // written and the result is true. Folders pass here, unlike when reading.
        if (v.typeId() != QMetaType::QString) continue;
        const QString path = v.toString();
        if (path.isEmpty() || !QFileInfo::exists(path)) continue;
        urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    }
    if (urls.isEmpty()) return false;
    // Created only after the last early return, since setMimeData() takes ownership and nothing
    // else would free it.
    auto* data = new QMimeData;
    data->setUrls(urls); // text/uri-list
    // This format has the operation on its first line, then one encoded URL per line, with no
    // newline at the end.
    QByteArray gnome = "copy";
    for (const QUrl& url : urls) gnome += '\n' + url.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    clipboard()->setMimeData(data);
    return true;
}

bool writeClipboardImage(const QVariant& args)
{
    const QByteArray bytes = ChannelArgs::bytes(args, QStringLiteral("bytes"));
    if (bytes.isEmpty() || !clipboard()) return false;
    QImage decoded;
    // The image format is detected from the bytes, so input other than PNG works where Qt can
    // decode it.
    if (!decoded.loadFromData(bytes) || decoded.isNull()) return false;
    // RGB32 has no alpha, so transparency is blended now: half-transparent black becomes mid-grey,
    // and fully transparent areas turn white.
    QImage flat(decoded.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, decoded);
    // Painting must be finished before the image is handed to the clipboard.
    p.end();
    clipboard()->setImage(flat);
    return true;
}

// A failed write is still a success reply, holding false; only an unknown method gets
// notImplemented.
MethodReply handleClipboardChannelCall(const MethodCall& call)
{
    if (call.method == QLatin1String("readFiles")) return MethodResult::success(QVariant(readClipboardFiles()).toList());
    if (call.method == QLatin1String("readImage")) return MethodResult::success(readClipboardImage());
    if (call.method == QLatin1String("writeFiles")) return MethodResult::success(writeClipboardFiles(call.arguments));
    if (call.method == QLatin1String("writeImage")) return MethodResult::success(writeClipboardImage(call.arguments));
    return MethodResult::notImplemented();
}
