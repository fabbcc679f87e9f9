/*
 * Checks and shapes what a session wants to send: mentions become message fragments, and files are
 * tested before upload. Problems come back as error texts worded for the sender instead of being
 * thrown. The functions share no state and can be called in any order, though mentionLeadFragments
 * expects the list that parseSendMentions returns.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_send.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <map>

namespace {

// Lets an id or name arrive as another JSON type: the number 42 becomes "42". Null becomes empty
// text, which parseSendMentions then refuses as missing.
QString sendTextForm(const Json& value)
{
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed();
    if (value.is_null()) return QString();
    return QString::fromStdString(value.dump()).trimmed();
}

} // namespace

// A null pointer means no mentions and is no error, while a value that is not a list is one. A
// single bad item discards those already read, so a caller never gets a partial list.
std::pair<Json, std::optional<QString>> parseSendMentions(const Json* value)
{
    Json out = Json::array();
    if (!value) return {out, std::nullopt};
    if (!value->is_array()) return {out, QStringLiteral("mentions must be a list of {user_id, display} objects")};
    for (const Json& item : *value) {
        if (!item.is_object()) return {Json::array(), QStringLiteral("each mention must be a {user_id, display} object")};
        const Json* idValue = json::find(item, "user_id");
        const Json* displayValue = json::find(item, "display");
        const QString id = idValue ? sendTextForm(*idValue) : QString();
        const QString display = displayValue ? sendTextForm(*displayValue) : QString();
        if (id.isEmpty() || display.isEmpty())
            return {Json::array(), QStringLiteral("each mention needs both user_id and display — the display name is what "
                                                  "renders in the bubble, the app does not look names up")};
        // Catches a display name put where the id belongs: "Alice" is refused, "usr_12" and "all"
        // pass. Only the prefix is tested, not whether the user exists.
        if (!id.startsWith(QStringLiteral("usr_")) && id != QStringLiteral("all"))
            return {Json::array(), QStringLiteral("mention user_id must be a usr_… id (or \"all\" for @everyone), got \"") +
                                       id + QStringLiteral("\" — display names are not addresses")};
        out.push_back(Json{{"kind", "mention"}, {"user_id", id.toStdString()}, {"display", display.toStdString()}});
    }
    return {out, std::nullopt};
}

Json mentionLeadFragments(const Json& mentions, const QString& text)
{
    // Anything but an array counts as no mentions. Empty text adds no fragment, so the result may
    // be an empty array.
    Json out = mentions.is_array() ? mentions : Json::array();
    if (!text.isEmpty())
        out.push_back(Json{{"kind", "text"}, {"text", ((out.empty() ? QString() : QStringLiteral(" ")) + text).toStdString()}});
    return out;
}

// "C:/a" and "C:\a" pass, but "C:a" does not, because it is relative to the drive's current
// folder.
bool isAbsoluteSendPath(const QString& path)
{
    static const QRegularExpression drive(QStringLiteral("\\A[A-Za-z]:[\\\\/]"));
    return path.startsWith(QLatin1Char('/')) || drive.match(path).hasMatch();
}

std::optional<QString> validateSendFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // A folder fails this test as well, and so gets the same message as a missing path.
        if (!info.isFile())
            return QStringLiteral("file not found: ") + path +
                   QStringLiteral(" — give an absolute path to an existing file on this machine");
        // A file of exactly 104857600 bytes still passes; one byte more is refused.
        if (info.size() > kMachineSendMaxBytes)
            return QStringLiteral("file too large: ") + path + QStringLiteral(" is ") + QString::number(info.size()) +
                   QStringLiteral(" bytes, the media surface caps at ") + QString::number(kMachineSendMaxBytes) +
                   QStringLiteral(" (100 MiB)");
    }
    return std::nullopt;
}

// Goes by the last extension in any letter case: "a.PNG" gives image/png, while "a.tar.gz" is
// looked up as "gz", is not in the table and falls back to the general binary type.
QString sendMimeTypeOf(const QString& fileName)
{
    static const std::map<QString, QString> types{
        {"png", "image/png"},       {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
        {"webp", "image/webp"},     {"svg", "image/svg+xml"},    {"md", "text/markdown"},    {"txt", "text/plain"},
        {"csv", "text/csv"},        {"json", "application/json"}, {"html", "text/html"},     {"pdf", "application/pdf"},
        {"zip", "application/zip"}, {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},       {"wav", "audio/wav"},
        {"mp4", "video/mp4"},       {"mov", "video/quicktime"}};
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return QStringLiteral("application/octet-stream");
    const auto it = types.find(fileName.mid(dot + 1).toLower());
    return it == types.end() ? QStringLiteral("application/octet-stream") : it->second;
}

QString sendFileNameOf(const QString& path)
{
    // The later of the two separators wins, so a mixed path such as "C:\a/b.txt" gives "b.txt". A
    // path that ends in a separator gives an empty name.
    const qsizetype at = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return at < 0 ? path : path.mid(at + 1);
}
