/*
 * Decides which media of a conversation are packed and under what names. A fragment's name is
 * first made safe, or built from kind, message id and MIME type, then guarded against the zip
 * writer's clutter filter and last made unique within the conversation. Both earlier steps can
 * make two names equal, so uniqueness has to come last. The Markdown names are taken from the
 * finished plan, the conversation's summary entry from its messages.
 */
#include "app/features/chat_archive/logic/archive_plan.h"

#include "app/core/zip/zip_writer.h"
#include "app/features/chat/logic/forwarding/merge_forward.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QRegularExpression>

#include <algorithm>

namespace {

QString mimeExtension(const std::optional<QString>& mime)
{
    const QString m = mime.value_or(QString()).trimmed().toLower();
    const qsizetype slash = m.indexOf(u'/');
    if (slash < 0 || slash == m.size() - 1) return {};
    QString sub = m.mid(slash + 1);
    // Starts at 1, so a suffix or parameter is cut but a leading ";" stays and fails the pattern.
    // "image/svg+xml" gives ".svg"; a subtype longer than eight characters gives no extension.
    for (qsizetype i = 1; i < sub.size(); ++i)
        if (sub[i] == u';' || sub[i] == u'+' || sub[i].isSpace()) {
            sub.truncate(i);
            break;
        }
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9.-]{1,8}$"));
    return plain.match(sub).hasMatch() ? u'.' + sub : QString();
}

bool isUnsafeNameUnit(char16_t u)
{
    // The units listed lie outside the surrogate range, so testing UTF-16 units one by one cannot
    // split a character.
    return u == u'/' || u == u'\\' || u == u':' || u <= 0x001F || (u >= 0x007F && u <= 0x009F) || u == 0x061C || u == 0x200E
        || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// dedupeAttachmentNames' names (the first free "stem (n).ext" from 2 on), without trying every
// taken count again for each repeat: names are only added, so the search for a name goes on
// from the count it stopped at. A chat of many "photo.jpg" was quadratic in them.
QStringList uniqueNames(const QStringList& names)
{
    QStringList out;
    out.reserve(names.size());
    QSet<QString> produced;
    produced.reserve(names.size());
    QHash<QString, int> nextCount;
    for (const QString& raw : names) {
        QString name = raw.trimmed();
        if (name.isEmpty()) name = QStringLiteral("file");
        if (produced.contains(name)) {
            const qsizetype dot = name.lastIndexOf(u'.');
            // A dot in first place starts no extension: a second ".env" becomes ".env (2)".
            const QString stem = dot > 0 ? name.left(dot) : name;
            const QString ext = dot > 0 ? name.mid(dot) : QString();
            // Stays at the last count handed out. For three "a.jpg" the third starts at 2, finds
            // "a (2).jpg" taken and gets "a (3).jpg".
            int& n = nextCount[name];
            for (n = std::max(n, 2);; ++n) {
                QString candidate = stem + QStringLiteral(" (") + QString::number(n) + u')' + ext;
                if (!produced.contains(candidate)) {
                    name = std::move(candidate);
                    break;
                }
            }
        }
        produced.insert(name);
        out << name;
    }
    return out;
}

} // namespace

QString archiveSafeFileName(const QString& name)
{
    QString out = name;
    for (QChar& c : out)
        if (isUnsafeNameUnit(c.unicode())) c = u'_';
    return out;
}

QString archiveMediaFileName(const MediaFragment& media, const QString& messageId)
{
    // A restore takes back only plain names: "12:30 shot.png" would be packed and then lost.
    const QString name = archiveSafeFileName(media.name.value_or(QString()).trimmed());
    // "." and ".." hold no unsafe character, so they are refused here. The fallback for an image
    // with id "msg_123456" and type "image/png" is "image-123456.png".
    if (!name.isEmpty() && name != u"." && name != u"..") return name;
    const QString tail = messageId.size() <= 6 ? messageId : messageId.right(6);
    return media.kind + u'-' + tail + mimeExtension(media.mime);
}

QString archivePackableName(const QString& name)
{
    const QString trimmed = name.trimmed();
    // Checked trimmed because uniqueNames trims later; a padded clutter name would otherwise slip
    // by.
    return shouldSkipZipEntry(trimmed) ? u'_' + trimmed : name;
}


std::vector<ArchiveMediaRef> planConversationMedia(const QList<Message>& messages)
{
    std::vector<ArchiveMediaRef> refs;
    QStringList names;
    for (const Message& m : messages)
        for (size_t i = 0; i < m.fragments.size(); ++i)
            if (const MediaFragment* media = m.fragments[i].as<MediaFragment>()) {
                // Pushed in step with `names`, so index i pairs both below; uniqueNames returns
                // one name for each it is given.
                refs.push_back({m.id, static_cast<int>(i), {}, media->kind, media->url, media->localPath});
                names << archivePackableName(archiveMediaFileName(*media, m.id));
            }
    const QStringList unique = uniqueNames(names);
    for (size_t i = 0; i < refs.size(); ++i) refs[i].fileName = unique[static_cast<qsizetype>(i)];
    return refs;
}

QHash<QString, QStringList> markdownAttachmentNames(const std::vector<ArchiveMediaRef>& refs)
{
    QHash<QString, QStringList> names;
    for (const ArchiveMediaRef& r : refs)
        if (r.kind == u"image" || r.kind == u"file" || r.kind == u"video") names[r.messageId].append(r.fileName);
    return names;
}

std::optional<ArchiveConversationEntry> conversationEntryOf(const QString& avatarUrl, const QString& chatId,
                                                            const QList<Message>& messages, const QString& title,
                                                            const QString& type)
{
    // For an empty list minmax_element returns end iterators, which must not be read. Messages
    // need not be in time order.
    if (messages.isEmpty()) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(messages.begin(), messages.end(),
                                              [](const Message& a, const Message& b) { return a.emittedAt < b.emittedAt; });
    return ArchiveConversationEntry{chatId, type, title, avatarUrl, messages.size(), lo->emittedAt, hi->emittedAt};
}
