/*
 * Builds the texts of a chat-completions request and keeps its size in check. Whether tools are
 * supported decides the system text, and whether the model has vision decides the shape of the
 * user message: a plain string, or an array of parts with images inlined as data URLs. Files that
 * need a warning are named in the prompt, so the model can say so instead of inventing their
 * contents. trimForBudget works on the finished message array and edits it in place.
 */
#include "app/core/services/local_agent/api_model_prompt.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Goes by the ending of the name alone, in either case; the file is not opened.
bool isImagePath(const QString& path)
{
    const QString p = path.toLower();
    for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".webp"})
        if (p.endsWith(QLatin1String(ext))) return true;
    return false;
}

// Only chooses the wording of the warning in buildUserMessage; an audio file is listed there
// whether or not the model has vision.
bool isAudioPath(const QString& path)
{
    const QString p = path.toLower();
    for (const char* ext : {".m4a", ".mp3", ".wav", ".aac", ".ogg"})
        if (p.endsWith(QLatin1String(ext))) return true;
    return false;
}

// Counts UTF-16 units, the same unit trimForBudget cuts in. Content that is not a string, such as
// an array of parts, counts by its serialized JSON, so an inlined image weighs in with its whole
// base64 text.
qsizetype contentSize(const Json& message)
{
    const Json* content = json::find(message, "content");
    if (!content) return 0;
    if (content->is_string()) return json::toQString(content->get<std::string>()).size();
    return json::toQString(content->dump()).size();
}

} // namespace

QString composeSystemContent(const HostRunRequest& request, bool toolsSupported)
{
    const QString base = request.systemPromptAppend.value_or(QString()).trimmed();
    QString section;
    if (toolsSupported) {
        section = QStringLiteral("## Where your project lives\n\nThe project directory bound to you is `") + request.cwd +
                  QStringLiteral("` — an absolute path on this machine. `read_project_file` / `list_project_files` / "
                                 "`grep_project` resolve relative paths against it. Tools that take a file to send "
                                 "(`send_image`, `send_file`, `send_voice`) need an **absolute** path: join this root with "
                                 "the project-relative path. Never guess at a root.");
    } else {
        section = QStringLiteral(
            "## You have no tools this turn\n\nThe model endpoint this agent runs on does not support tool calling, so "
            "nothing is available to you: you cannot read, list or search the project, you have no memory files, and you "
            "cannot send an image, a file or a voice note, or ask the owner anything. Answer from this conversation "
            "alone.\n\nNever say you did any of those things. Never describe this as a permission problem, a temporary "
            "failure, or something that will work later — it is a property of the endpoint this agent is configured "
            "with. If a request genuinely needs a tool, say plainly that you cannot do it here.");
    }
    // With no appended prompt, or one of only whitespace, the section stands alone without leading
    // blank lines.
    return base.isEmpty() ? section : base + QStringLiteral("\n\n") + section;
}

std::optional<QString> imageDataUrl(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kApiMaxInlineImageBytes) return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // Asks for one byte over the limit, so a file that grew after the size check is refused rather
    // than sent cut off.
    const QByteArray bytes = f.read(kApiMaxInlineImageBytes + 1);
    if (bytes.size() > kApiMaxInlineImageBytes) return std::nullopt;
    const QString lower = path.toLower();
    // JPEG is the fallback: .jpg, .jpeg and any other ending get this type.
    QString type = QStringLiteral("image/jpeg");
    if (lower.endsWith(QStringLiteral(".png"))) type = QStringLiteral("image/png");
    else if (lower.endsWith(QStringLiteral(".gif"))) type = QStringLiteral("image/gif");
    else if (lower.endsWith(QStringLiteral(".webp"))) type = QStringLiteral("image/webp");
    return QStringLiteral("data:") + type + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

Json buildUserMessage(const HostRunRequest& request, bool vision)
{
    QStringList images;
    QStringList unperceived;
    for (const QString& p : request.readablePaths) {
        const bool image = isImagePath(p);
        if (image) images.append(p);
        // With vision, a.png goes only to images and b.mp3 only to unperceived. Without vision
        // a.png is in both lists, but images is then ignored and only the warning remains.
        if (!image || !vision) unperceived.append(p);
    }
    QString text = request.prompt;
    if (!unperceived.isEmpty()) {
        text += QStringLiteral("\n\n## What you cannot perceive this turn\n\n");
        for (const QString& p : unperceived) {
            QString description;
            if (isImagePath(p)) description = QStringLiteral("an image, and this model has no vision — you cannot see it");
            else if (isAudioPath(p)) description = QStringLiteral("an audio clip, and you cannot hear it");
            else description = QStringLiteral("a file whose contents you have not read");
            text += QStringLiteral("- `") + p + QStringLiteral("` — ") + description + QStringLiteral(".\n");
        }
        text += QStringLiteral(
            "\nSay so plainly, in one short sentence, and carry on with whatever you *can* do. Three things are forbidden "
            "here: **do not guess** what it contains (not from the filename, not from the duration, not from what the "
            "conversation is about); **do not describe a permission or system problem** — there is none, the model simply "
            "has no such input; and do not offer to try again later, because nothing will change. If it is a text file you "
            "may read it with read_project_file.\n");
    }
    Json message = Json::object();
    message["role"] = "user";
    if (images.isEmpty() || !vision) {
        message["content"] = text.toStdString();
        return message;
    }
    Json parts = Json::array();
    parts.push_back(Json{{"type", "text"}, {"text", text.toStdString()}});
    for (const QString& image : images) {
        auto url = imageDataUrl(image);
        if (!url) continue;
        Json part = Json::object();
        part["type"] = "image_url";
        part["image_url"] = Json{{"url", url->toStdString()}};
        parts.push_back(std::move(part));
    }
    message["content"] = std::move(parts);
    return message;
}

// Walks from the front of the array, so the oldest results shrink first, and stops as soon as the
// total fits. With a total of 125,000 and a first tool result of 10,000, that result becomes 400
// units plus the 93 of the notice, the total drops by 9,507 to 115,493 and later results stay
// whole. Other roles are left alone, so a request made up mostly of those can stay above the
// budget.
void trimForBudget(Json& messages)
{
    if (!messages.is_array()) return;
    qsizetype total = 0;
    for (const Json& m : messages) total += contentSize(m);
    if (total <= kApiContentBudget) return;
    static const QString notice =
        QStringLiteral("\n… [older tool output compacted to fit the context; call the tool again if you need the rest]");
    for (Json& m : messages) {
        if (total <= kApiContentBudget) break;
        const Json* role = json::find(m, "role");
        if (!role || !role->is_string() || role->get<std::string>() != "tool") continue;
        const Json* content = json::find(m, "content");
        if (!content || !content->is_string()) continue;
        const QString text = json::toQString(content->get<std::string>());
        if (text.size() <= kApiCompactedToolResult) continue;
        const QString cut = text.left(kApiCompactedToolResult) + notice;
        // A result of 401 to 493 units would not get shorter with the notice added. This also
        // leaves an already compacted result of 493 units as it is on the next pass.
        if (cut.size() >= text.size()) continue;
        total -= text.size() - cut.size();
        m["content"] = cut.toStdString();
    }
}
