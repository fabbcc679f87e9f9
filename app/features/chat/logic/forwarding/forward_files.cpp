/*
 * Prepares what travels with a forward: captions, image types judged by name alone, and temporary
 * files. Both writers clean the name, let createForwardFolder make a new folder, and pass the two
 * to forwardWriteInto, which turns a missing folder or a failed write into an exception.
 */
#include "app/features/chat/logic/forwarding/forward_files.h"

#include "platform/time/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace forward_caption {

CaptionContent text(const std::optional<QString>& text)
{
    const QString t = text.value_or(QString()).trimmed();
    if (t.isEmpty()) return {};
    return CaptionContent{{Fragment(TextFragment{t})}, {}};
}

CaptionContent composed(std::vector<Fragment> fragments, std::vector<MentionFragment> mentions)
{
    // Stops at the first fragment from the end that is not text or has visible text, so blank text
    // between other fragments stays. When nothing is left the mentions are dropped too.
    while (!fragments.empty()) {
        const auto* t = fragments.back().as<TextFragment>();
        if (!t || !t->text.trimmed().isEmpty()) break;
        fragments.pop_back();
    }
    if (fragments.empty()) return {};
    return CaptionContent{std::move(fragments), std::move(mentions)};
}

} // namespace forward_caption

bool isForwardImageExt(const QString& fileName)
{
    const QString n = fileName.toLower();
    for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic", ".heif"})
        if (n.endsWith(QLatin1String(ext))) return true;
    return false;
}

QString forwardImageMimeFromName(const QString& fileName)
{
    const QString n = fileName.toLower();
    if (n.endsWith(u".png")) return QStringLiteral("image/png");
    if (n.endsWith(u".gif")) return QStringLiteral("image/gif");
    if (n.endsWith(u".webp")) return QStringLiteral("image/webp");
    if (n.endsWith(u".bmp")) return QStringLiteral("image/bmp");
    if (n.endsWith(u".heic") || n.endsWith(u".heif")) return QStringLiteral("image/heic");
    // Covers .jpg and .jpeg and is also the answer for a name with no known extension.
    return QStringLiteral("image/jpeg");
}

QString forwardFileNameOfPath(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString forwardTempDir()
{
    return QDir::tempPath();
}

QString createForwardFolder(const QString& tempDir)
{
    // The clock gives milliseconds, so two calls within the same one get the same base name; the
    // loop below then tries base_1, base_2 and so on.
    const QString base = QStringLiteral("fwd_") + QString::number(Clock::current().nowMs() * 1000);
    QDir root(tempDir);
    if (!root.exists() && !QDir().mkpath(tempDir)) return {};
    for (int n = 0; n < 10000; ++n) {
        const QString name = n == 0 ? base : base + QLatin1Char('_') + QString::number(n);
        // mkdir fails on an existing folder, so each caller gets a folder nobody else writes in.
        if (root.mkdir(name)) return root.filePath(name);
    }
    return {};
}

QString sanitizeForwardAttachmentName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const ushort u = c.unicode();
        const bool bad = u < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
                         c == u'<' || c == u'>' || c == u'|';
        out += bad ? QChar(u'_') : c;
    }
    // Trimming comes after the replacement, so "a/b?.txt" gives "a_b_.txt" and a leading tab stays
    // as "_".
    out = out.trimmed();
    // "." and ".." would name the folder itself or its parent.
    if (out.isEmpty() || out == u"." || out == u"..") return QStringLiteral("forward");
    return out;
}

namespace {

QString forwardWriteInto(const QString& folder, const QString& fileName, const QByteArray& bytes)
{
    if (folder.isEmpty()) throw std::runtime_error("could not create a forward folder");
    const QString path = QDir(folder).filePath(fileName);
    // QSaveFile puts the bytes at the path only on commit, so a failed write leaves no partial
    // file there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("could not write " + fileName.toStdString());
    return path;
}

} // namespace

QString writeForwardTemp(const QByteArray& bytes, const QString& name, const QString& tempDir)
{
    return forwardWriteInto(createForwardFolder(tempDir), sanitizeForwardAttachmentName(name), bytes);
}

QString writeTempForForward(const QByteArray& bytes, const QString& fileName, const QString& tempDir)
{
    // "a b(1).pdf" becomes "a_b_1_.pdf"; letters outside ASCII become "_" as well. The prefix
    // added below keeps the name from being empty or "..".
    QString cleaned;
    for (QChar c : fileName) {
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                        c == u'.' || c == u'_' || c == u'-';
        cleaned += ok ? c : QChar(u'_');
    }
    const QString name = QStringLiteral("fwd_") + QString::number(Clock::current().nowMs() * 1000) +
                         QLatin1Char('_') + cleaned;
    return forwardWriteInto(createForwardFolder(tempDir), name, bytes);
}
