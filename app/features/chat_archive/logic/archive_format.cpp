/*
 * Converts the archive's manifest, conversation list and message lines from JSON, writes the first
 * two, names the zip file and decides whether an archive can be shown to an account. Reading is
 * lenient: optional fields fall back to defaults, and only the fields that identify a manifest,
 * conversation or message are demanded. decideArchivePreview joins the parts, checking the format
 * version, then the owner, and only then decoding the conversations. Times are milliseconds since
 * the epoch, with 0 for unknown.
 */
#include "app/features/chat_archive/logic/archive_format.h"

#include "app/features/chat/logic/forwarding/merge_forward.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

using json::toQString;
using json::toStd;

// These words are stored in archives. Renaming one would make existing manifests read back as a
// selection, the fallback of archiveScopeFromWire.
QString archiveScopeWire(ArchiveScope scope)
{
    switch (scope) {
    case ArchiveScope::all: return QStringLiteral("all");
    case ArchiveScope::single: return QStringLiteral("single");
    case ArchiveScope::selection: break;
    }
    return QStringLiteral("selection");
}

ArchiveScope archiveScopeFromWire(const QString& wire)
{
    if (wire == u"all") return ArchiveScope::all;
    if (wire == u"single") return ArchiveScope::single;
    return ArchiveScope::selection;
}

ArchiveScope archiveScopeOf(int selected, int offered)
{
    // One chat is "single" even when it is the only one offered. 5 of 5 gives all, 3 of 5 a
    // selection, and an offered count below 1 is never taken as all.
    if (selected == 1) return ArchiveScope::single;
    if (offered < 1 || selected < offered) return ArchiveScope::selection;
    return ArchiveScope::all;
}

namespace {

// An integer, any other number truncated, or a string holding an integer.
std::optional<int64_t> readInt(const Json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // Converting a double outside the int64_t range is undefined behaviour, so NaN, infinities
        // and values beyond a bound just under 2^63 are refused first.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    if (it->is_string()) {
        bool ok = false;
        // Text has to be a whole integer: " 42 " reads as 42, but "4.5" gives none, although the
        // number 4.5 is truncated to 4 above.
        const qlonglong v = toQString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

QString readString(const Json& j, const char* key, const QString& fallback = {})
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? toQString(it->get<std::string>()) : fallback;
}

QString dateStamp(int64_t ms)
{
    // An unknown time keeps the stamp's width of eight digits. Other times use the local time
    // zone, so the same moment can give a different day on another machine.
    if (ms < 1) return QStringLiteral("00000000");
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyyMMdd"));
}

} // namespace

Json ArchiveManifest::toJson() const
{
    Json j = Json::object();
    j["format_version"] = formatVersion;
    j["app_version"] = toStd(appVersion);
    j["owner_user_id"] = toStd(ownerUserId);
    j["exported_at"] = exportedAt;
    j["scope"] = toStd(archiveScopeWire(scope));
    j["conversation_count"] = conversationCount;
    j["message_count"] = messageCount;
    j["first_emitted_at"] = firstEmittedAt;
    j["last_emitted_at"] = lastEmittedAt;
    j["media"] = Json{{"included", mediaIncluded}, {"expired", mediaExpired}};
    return j;
}

std::optional<ArchiveManifest> ArchiveManifest::fromJson(const Json& j)
{
    if (!j.is_object()) return std::nullopt;
    const std::optional<int64_t> version = readInt(j, "format_version");
    const QString owner = readString(j, "owner_user_id");
    // Without a version or an owner neither check of the preview could be made, so the manifest is
    // rejected. A version that is too high is still parsed here, which lets the preview report it
    // as too new.
    if (!version || owner.isEmpty()) return std::nullopt;
    ArchiveManifest m;
    m.formatVersion = *version;
    m.appVersion = readString(j, "app_version");
    m.ownerUserId = owner;
    m.exportedAt = readInt(j, "exported_at").value_or(0);
    m.scope = archiveScopeFromWire(readString(j, "scope"));
    m.conversationCount = readInt(j, "conversation_count").value_or(0);
    m.messageCount = readInt(j, "message_count").value_or(0);
    m.firstEmittedAt = readInt(j, "first_emitted_at").value_or(0);
    m.lastEmittedAt = readInt(j, "last_emitted_at").value_or(0);
    if (const auto media = j.find("media"); media != j.end() && media->is_object()) {
        m.mediaIncluded = readInt(*media, "included").value_or(0);
        m.mediaExpired = readInt(*media, "expired").value_or(0);
    }
    return m;
}

Json ArchiveConversationEntry::toJson() const
{
    return Json{{"chat_id", toStd(chatId)},           {"type", toStd(type)},
                {"title", toStd(title)},              {"avatar_url", toStd(avatarUrl)},
                {"message_count", messageCount},      {"first_emitted_at", firstEmittedAt},
                {"last_emitted_at", lastEmittedAt}};
}

std::optional<ArchiveConversationEntry> ArchiveConversationEntry::fromJson(const Json& j)
{
    if (!j.is_object()) return std::nullopt;
    ArchiveConversationEntry e;
    e.chatId = readString(j, "chat_id");
    // The chat id is the one required field; a missing type reads as "direct" and missing numbers
    // as 0.
    if (e.chatId.isEmpty()) return std::nullopt;
    e.type = readString(j, "type", QStringLiteral("direct"));
    e.title = readString(j, "title");
    e.avatarUrl = readString(j, "avatar_url");
    e.messageCount = readInt(j, "message_count").value_or(0);
    e.firstEmittedAt = readInt(j, "first_emitted_at").value_or(0);
    e.lastEmittedAt = readInt(j, "last_emitted_at").value_or(0);
    return e;
}

QString encodeArchiveConversations(const std::vector<ArchiveConversationEntry>& entries)
{
    Json list = Json::array();
    for (const ArchiveConversationEntry& e : entries) list.push_back(e.toJson());
    return toQString(list.dump());
}

std::vector<ArchiveConversationEntry> decodeArchiveConversations(const QString& text)
{
    std::vector<ArchiveConversationEntry> out;
    const std::optional<Json> j = json::tryParse(text.toStdString());
    if (!j || !j->is_array()) return out;
    // A bad item is dropped on its own and the rest of the list survives; text that is not a JSON
    // array gives an empty list.
    for (const Json& item : *j)
        if (auto e = ArchiveConversationEntry::fromJson(item)) out.push_back(std::move(*e));
    return out;
}

bool isHistorySyncMessageJson(const Json& j)
{
    if (!j.is_object()) return false;
    // Only presence and type are tested, so empty strings pass, and emitted_at may be any JSON
    // number.
    for (const char* key : {"chat_id", "message_id", "sender_id"}) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return false;
    }
    const auto at = j.find("emitted_at");
    return at != j.end() && at->is_number();
}

std::optional<HistorySyncMessage> decodeArchiveRecordLine(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    std::optional<Json> j = json::tryParse(trimmed.toStdString());
    if (!j || !isHistorySyncMessageJson(*j)) return std::nullopt;
    // The shape test does not cover everything fromJson may reject. A HistoryRecordError makes
    // this one line unreadable; other exceptions pass through to the caller.
    try {
        return HistorySyncMessage::fromJson(*j);
    } catch (const HistoryRecordError&) {
        return std::nullopt;
    }
}

bool archiveBelongsTo(const ArchiveManifest& manifest, const QString& userId)
{
    // An empty user id owns nothing, even if the manifest's owner is empty too.
    return !userId.isEmpty() && manifest.ownerUserId == userId;
}

int64_t addArchiveCount(int64_t total, int64_t count)
{
    if (count <= 0) return total;
    // The comparison is arranged so that it cannot overflow itself: count is positive here, so max
    // - count stays in range. A total of max - 5 plus 10 stops at max instead of wrapping to a
    // negative number.
    if (total > std::numeric_limits<int64_t>::max() - count) return std::numeric_limits<int64_t>::max();
    return total + count;
}

int archiveShownCount(int64_t count)
{
    // Narrowing happens after the clamp: -3 shows as 0, and 3000000000 as 2147483647.
    return static_cast<int>(std::clamp<int64_t>(count, 0, std::numeric_limits<int>::max()));
}

QString accountTail(const QString& userId)
{
    QString kept;
    // Only ASCII letters and digits are kept, which makes the tail fit for a file name:
    // "user-00AbC9" becomes "user00AbC9" and then "abc9". An id with fewer than four such
    // characters gives all of them.
    for (const QChar c : userId)
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) kept.append(c);
    if (kept.isEmpty()) return QStringLiteral("unknown");
    return kept.right(4).toLower();
}

QString archiveFileName(int64_t conversationCount, int64_t firstEmittedAt, int64_t lastEmittedAt, const QString& ownerUserId,
                        ArchiveScope scope, const std::optional<QString>& documentTitle)
{
    const QString range = dateStamp(firstEmittedAt) + u'-' + dateStamp(lastEmittedAt);
    // A titled single chat is named after its document: "Notes" with both times unknown gives
    // "Notes_00000000-00000000.zip" if sanitising leaves the title alone. A single chat with a
    // blank or absent title falls through to the counted form, as "1chats".
    if (scope == ArchiveScope::single && documentTitle && !documentTitle->trimmed().isEmpty())
        return sanitizeExportFileName(documentTitle->trimmed()) + u'_' + range + QStringLiteral(".zip");
    const QString what = scope == ArchiveScope::all ? QStringLiteral("all") : QString::number(conversationCount) + QStringLiteral("chats");
    return QStringLiteral("halvorn-archive-") + what + u'-' + accountTail(ownerUserId) + u'-' + range + QStringLiteral(".zip");
}

ArchivePreview decideArchivePreview(const QString& ownerUserId, const std::optional<QString>& manifestText,
                                    const std::optional<QString>& conversationsText)
{
    ArchivePreview preview;
    // Until a manifest has been parsed, the early returns leave the preview's initial status in
    // place.
    if (!manifestText) return preview;
    const std::optional<Json> j = json::tryParse(manifestText->toStdString());
    if (!j || !j->is_object()) return preview;
    preview.manifest = ArchiveManifest::fromJson(*j);
    if (!preview.manifest) return preview;
    // The version is tested before the owner, so a newer archive of another account is reported as
    // too new. Equal and lower versions go on to the owner check.
    if (preview.manifest->formatVersion > kArchiveFormatVersion) {
        preview.status = ArchivePreviewStatus::tooNew;
    } else if (archiveBelongsTo(*preview.manifest, ownerUserId)) {
        preview.status = ArchivePreviewStatus::ok;
        // Conversations are decoded only for the matching account. Without their text the status
        // is still ok and the list is left as it was.
        if (conversationsText) preview.conversations = decodeArchiveConversations(*conversationsText);
    } else {
        preview.status = ArchivePreviewStatus::wrongAccount;
    }
    return preview;
}
