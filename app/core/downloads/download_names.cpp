/*
 * Builds names for downloaded files, and the kinds, labels, sizes and times shown for them. A
 * given file name that is to be kept passes through safeAttachmentFileName(), which takes the last
 * path part and drops characters a file system may refuse. Without a usable name,
 * composeChatDownloadName() builds one from kind, label and time, while zandelDownloadName() tries
 * the URL and then a fixed word. A file's kind comes from the ending of its name alone, and
 * categories group those kinds. Dates follow the app's locale.
 */
#include "app/core/downloads/download_names.h"

#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

// Covers control characters and the characters Windows forbids in file names, slashes included.
// Callers drop them rather than replace them, so "a:b" becomes "ab".
bool nameCharUnsafe(QChar c)
{
    return c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c);
}

// Control characters go first, so a tab vanishes while a space inside the label turns into an
// underscore: "Team Chat" gives "Team_Chat". The result has at most 24 UTF-16 units, and an empty
// label becomes "chat".
QString safeSegment(const QString& prefix)
{
    QString out;
    for (QChar c : prefix)
        if (!nameCharUnsafe(c)) out += c;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    out = out.replace(spaces, QStringLiteral("_")).trimmed();
    if (out.isEmpty()) return QStringLiteral("chat");
    return out.left(24);
}

QString stamp(int64_t timeMs)
{
    // The zero stamp has the same 15 characters as a real one, so names keep their shape when the
    // time is unknown. A real stamp is in local time.
    if (timeMs <= 0) return QStringLiteral("00000000_000000");
    return QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

QString slug(const QString& kindWord)
{
    QString out;
    // Dots are dropped too, so the kind word cannot bring in something that looks like an
    // extension.
    for (QChar c : kindWord.trimmed().toLower())
        if (!nameCharUnsafe(c) && c != QLatin1Char('.')) out += c;
    return out.isEmpty() ? QStringLiteral("file") : out;
}

QString normalizeExt(QString ext)
{
    // Accepts "PDF" and ".PDF" alike and gives ".pdf"; an empty extension adds no dot.
    if (ext.startsWith(QLatin1Char('.'))) ext = ext.mid(1);
    return ext.isEmpty() ? QString() : QLatin1Char('.') + ext.toLower();
}

QString extensionForMedia(const std::optional<QString>& ownName, const QString& kind)
{
    const QString name = ownName.value_or(QString());
    // The dot needs text on both sides, so ".hidden" and "photo." count as having no extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name's own extension is outside input: one that could climb out of the downloads folder
    // or is too long to be an extension gives way to the kind's default.
    if (dot > 0 && dot < name.size() - 1) {
        const QString ext = name.mid(dot + 1);
        if (ext.size() <= 12 && !ext.contains(QLatin1Char('/')) && !ext.contains(QLatin1Char('\\'))) return ext;
    }
    if (kind == u"image") return QStringLiteral("jpg");
    if (kind == u"audio") return QStringLiteral("m4a");
    if (kind == u"video") return QStringLiteral("mp4");
    return QStringLiteral("bin");
}

QString withExtension(const QString& name, const std::optional<QString>& mimeType)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name that already has an extension keeps it, even if the MIME type says otherwise.
    if (dot > 0 && dot < name.size() - 1) return name;
    const QString ext = extensionForMimeType(mimeType);
    return ext.isEmpty() ? name : name + QLatin1Char('.') + ext;
}

// Making the pattern generator is nearly all of a format's cost, and a list of files formats a
// time per row: one formatter is kept per locale and skeleton (per thread, as ICU's are not
// shared between threads).
const icu::SimpleDateFormat* icuFormatter(const std::string& localeName, const char* skeleton)
{
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>> kept;
    const auto key = std::make_pair(localeName, std::string(skeleton));
    if (const auto it = kept.find(key); it != kept.end()) return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeName.c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    // This also covers the pattern call above, since ICU functions do nothing once status holds a
    // failure. A failure is not kept in the map, so the next call tries again.
    if (U_FAILURE(status)) return nullptr;
    // The map owns the formatter, so the pointer lasts as long as the thread and must not be
    // handed to another one.
    return kept.emplace(key, std::move(format)).first->second.get();
}

QString icuFormat(const QDateTime& at, const char* skeleton)
{
    const icu::SimpleDateFormat* format = icuFormatter(appL10n().localeName().toStdString(), skeleton);
    if (!format) return at.toString(Qt::ISODate);
    icu::UnicodeString out;
    format->format(static_cast<UDate>(at.toMSecsSinceEpoch()), out);
    std::string utf8;
    out.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

} // namespace

DownloadKind downloadKindFromName(const QString& fileName)
{
    static const std::pair<DownloadKind, QStringList> table[] = {
        {DownloadKind::image, {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic", ".heif"}},
        {DownloadKind::audio, {".mp3", ".wav", ".m4a", ".aac", ".ogg", ".flac"}},
        {DownloadKind::video, {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm"}},
        {DownloadKind::pdf, {".pdf"}},
        {DownloadKind::doc, {".doc", ".docx", ".rtf", ".md", ".markdown", ".txt"}},
        {DownloadKind::sheet, {".xls", ".xlsx", ".csv", ".numbers"}},
        {DownloadKind::slides, {".ppt", ".pptx", ".key"}},
        {DownloadKind::archive, {".zip", ".rar", ".7z", ".tar", ".gz"}},
    };
    const QString lower = fileName.toLower();
    // Only the end of the lowercased name counts: "Trip.JPG" is an image, and "backup.tar.gz" is
    // an archive through ".gz".
    for (const auto& [kind, endings] : table)
        for (const QString& ending : endings)
            if (lower.endsWith(ending)) return kind;
    return DownloadKind::other;
}

DownloadCategory downloadCategoryOf(DownloadKind kind)
{
    switch (kind) {
    case DownloadKind::image: return DownloadCategory::image;
    case DownloadKind::audio:
    case DownloadKind::video: return DownloadCategory::media;
    case DownloadKind::pdf:
    case DownloadKind::doc:
    case DownloadKind::sheet:
    case DownloadKind::slides: return DownloadCategory::document;
    case DownloadKind::archive: return DownloadCategory::archive;
    case DownloadKind::other: break;
    }
    return DownloadCategory::other;
}

bool categoryMatchesName(DownloadCategory category, const QString& fileName)
{
    // No kind maps to the sticker category, so it matches no file name here.
    return category == DownloadCategory::all || downloadCategoryOf(downloadKindFromName(fileName)) == category;
}

QString downloadKindLabel(const AppLocalizations& l10n, DownloadKind kind)
{
    switch (kind) {
    // Shares its text with the image viewer's title, so rewording that title changes this label as
    // well.
    case DownloadKind::image: return l10n.imageViewerDefaultTitle();
    case DownloadKind::audio: return l10n.downloadsKindAudio();
    case DownloadKind::video: return l10n.downloadsKindVideo();
    case DownloadKind::pdf: return QStringLiteral("PDF");
    case DownloadKind::doc: return l10n.downloadsKindDoc();
    case DownloadKind::sheet: return l10n.downloadsKindSheet();
    case DownloadKind::slides: return l10n.downloadsKindSlides();
    case DownloadKind::archive: return l10n.downloadsKindArchive();
    case DownloadKind::other: break;
    }
    return l10n.downloadsKindOther();
}

QString downloadCategoryLabel(const AppLocalizations& l10n, DownloadCategory category)
{
    switch (category) {
    case DownloadCategory::all: return l10n.downloadsFilterAll();
    case DownloadCategory::image: return l10n.imageViewerDefaultTitle();
    case DownloadCategory::media: return l10n.downloadsFilterMedia();
    case DownloadCategory::document: return l10n.downloadsKindDoc();
    case DownloadCategory::archive: return l10n.downloadsKindArchive();
    case DownloadCategory::other: return l10n.downloadsFilterOther();
    case DownloadCategory::sticker: break;
    }
    return l10n.downloadsFilterSticker();
}

QString downloadKindLabel(DownloadKind kind)
{
    return downloadKindLabel(appL10n(), kind);
}

QString downloadCategoryLabel(DownloadCategory category)
{
    return downloadCategoryLabel(appL10n(), category);
}

QString humanFileSize(int64_t bytes)
{
    if (bytes < 1) return {};
    static const char* units[] = {"B", "KB", "MB", "GB"};
    double v = static_cast<double>(bytes);
    int i = 0;
    // The limit on i keeps the index inside units, so larger sizes stay in GB. 1536 gives "1.5 KB"
    // and 153600 gives "150 KB", as the decimal is dropped from 100 upwards.
    while (v >= 1024 && i < 3) {
        v /= 1024;
        ++i;
    }
    const QString number = i == 0 ? QString::number(bytes) : QString::number(v, 'f', v < 100 ? 1 : 0);
    return number + QLatin1Char(' ') + QLatin1String(units[i]);
}

QString downloadTimeLabel(std::optional<int64_t> ms, std::optional<int64_t> nowMs)
{
    if (!ms || *ms <= 0) return {};
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(*ms);
    // nowMs lets a caller fix what counts as the current year; both years are taken in local time.
    const int year = nowMs ? QDateTime::fromMSecsSinceEpoch(*nowMs).date().year() : QDate::currentDate().year();
    if (at.date().year() == year)
        return icuFormat(at, "Md") + QLatin1Char(' ') + icuFormat(at, "Hm");
    return icuFormat(at, "yMd");
}

std::optional<QString> safeAttachmentFileName(const std::optional<QString>& name)
{
    if (!name) return std::nullopt;
    QString n = *name;
    // Backslashes are turned first so that one search finds the last separator of either style:
    // "tmp\a.txt" gives "a.txt".
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    n = n.mid(n.lastIndexOf(QLatin1Char('/')) + 1);
    QString kept;
    for (QChar c : n)
        if (!nameCharUnsafe(c)) kept += c;
    kept = kept.trimmed();
    // "." and ".." name directories, so they count as no name, as does a name with nothing left.
    if (kept.isEmpty() || kept == u"." || kept == u"..") return std::nullopt;
    if (kept.size() <= 80) return kept;
    const qsizetype dot = kept.lastIndexOf(QLatin1Char('.'));
    const qsizetype extLength = dot < 0 ? 0 : kept.size() - dot;
    // Shortens the stem so that the extension survives: 100 characters ending in ".pdf" become 76
    // plus 4. An ending of more than 12 characters, dot included, is cut like the rest.
    if (dot > 0 && extLength <= 12) return kept.left(80 - extLength) + kept.mid(dot);
    return kept.left(80);
}

QString buildDownloadFilename(const QString& prefix, int64_t timeMs, const QString& extension, const QString& kindWord)
{
    // Kind "image", label "Team Chat", time 0 and extension "JPG" give
    // "image_Team_Chat_00000000_000000.jpg".
    return slug(kindWord) + QLatin1Char('_') + safeSegment(prefix) + QLatin1Char('_') + stamp(timeMs) + normalizeExt(extension);
}

QString composeChatDownloadName(const QString& label, int64_t timeMs, const QString& kind,
                                const std::optional<QString>& ownName, int positionOfKind)
{
    // Only the kind "file" can keep its own name; for other kinds ownName supplies at most the
    // extension.
    if (kind == u"file")
        if (auto own = safeAttachmentFileName(ownName)) return *own;
    const QString ext = extensionForMedia(ownName, kind);
    if (positionOfKind <= 0) return buildDownloadFilename(label, timeMs, ext, kind);
    // The position counts from zero, so the second of a kind gets "_2" and the first gets no
    // number. The extension is held back from the inner call so that the number lands before it,
    // as in "image_Team_00000000_000000_2.jpg".
    return buildDownloadFilename(label, timeMs, QString(), kind) + QLatin1Char('_') + QString::number(positionOfKind + 1) +
           normalizeExt(ext);
}

QString zandelDownloadName(const std::optional<QString>& mimeType, const std::optional<QString>& suggestedName,
                           const std::optional<QString>& url)
{
    std::optional<QString> name = safeAttachmentFileName(suggestedName);
    if (!name && url) {
        const QUrl parsed(url->trimmed(), QUrl::StrictMode);
        if (parsed.isValid() && (parsed.scheme() == u"http" || parsed.scheme() == u"https")) {
            // path() leaves out the query and fragment, so a path of /a/b.png followed by ?x=1
            // still gives "b.png".
            const QStringList segments = parsed.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (!segments.isEmpty()) name = safeAttachmentFileName(segments.last());
        }
    }
    return withExtension(name.value_or(QStringLiteral("download")), mimeType);
}

QString extensionForMimeType(const std::optional<QString>& mimeType)
{
    if (!mimeType) return {};
    // Parameters after a semicolon are cut off and case is ignored: "Text/Plain; charset=utf-8"
    // gives "txt".
    const QString type = mimeType->trimmed().toLower().section(QLatin1Char(';'), 0, 0).trimmed();
    static const std::pair<const char*, const char*> table[] = {
        {"image/png", "png"},        {"image/jpeg", "jpg"},       {"image/jpg", "jpg"},       {"image/gif", "gif"},
        {"image/webp", "webp"},      {"image/svg+xml", "svg"},    {"application/json", "json"}, {"text/json", "json"},
        {"text/csv", "csv"},         {"text/plain", "txt"},       {"text/html", "html"},      {"text/markdown", "md"},
        {"application/pdf", "pdf"},  {"application/zip", "zip"},  {"application/xml", "xml"}, {"text/xml", "xml"},
        {"video/mp4", "mp4"},        {"audio/mpeg", "mp3"},
    };
    for (const auto& [mime, ext] : table)
        if (type == QLatin1String(mime)) return QLatin1String(ext);
    // An unknown type yields no extension, which makes withExtension() leave the name as it is.
    return {};
}
