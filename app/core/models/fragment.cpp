/*
 * Converts the parts of a message body between JSON and their structs. Reading starts from the
 * "kind" text, which picks the struct; writing visits whichever struct is held and lets it produce
 * its own object, including the kind. Link previews are the odd case, with their details packed as
 * JSON text inside a JSON string. An object of an unlisted kind is kept whole, so it can be
 * written out again.
 */
#include "app/core/models/fragment.h"

#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"

Json TextFragment::toJson() const
{
    Json out = Json::object();
    out["kind"] = "text";
    out["text"] = json::toStd(text);
    return out;
}

Json MentionFragment::toJson() const
{
    Json out = Json::object();
    out["kind"] = "mention";
    wire::putOpt(out, "user_id", userId);
    wire::putOpt(out, "display", display);
    return out;
}

// The match is exact and case-sensitive: "Image" is no media kind, and Fragment::fromJson() would
// keep such an object as unsupported.
bool MediaFragment::isMediaKind(const QString& kind)
{
    return kind == u"image" || kind == u"file" || kind == u"audio" || kind == u"video";
}

MediaFragment MediaFragment::copyWith(std::optional<int64_t> newDuration) const
{
    // Filled by position, so the order must follow the fields of MediaFragment; the nullopt is the
    // local path. Passing no new duration clears the old one.
    return {kind, url, std::nullopt, name, mime, size, width, height, newDuration};
}

// The local path is left out on purpose of the wire form, while the url is written even when
// empty.
Json MediaFragment::toJson() const
{
    Json out = Json::object();
    out["kind"] = json::toStd(kind);
    out["url"] = json::toStd(url);
    wire::putOpt(out, "name", name);
    wire::putOpt(out, "mime", mime);
    wire::putOpt(out, "size", size);
    wire::putOpt(out, "width", width);
    wire::putOpt(out, "height", height);
    wire::putOpt(out, "duration", duration);
    return out;
}

LinkPreviewFragment LinkPreviewFragment::fromJson(const Json& j)
{
    LinkPreviewFragment f;
    f.url = wire::text(j, "url");
    const Json* t = json::find(j, "text");
    // Details that are missing, not a string, empty, unparsable or not an object leave a preview
    // with just its url instead of raising an error.
    if (!t || !t->is_string() || t->get_ref<const std::string&>().empty()) return f;
    std::optional<Json> fields = json::tryParse(t->get_ref<const std::string&>());
    if (!fields || !fields->is_object()) return f;
    f.title = wire::optText(*fields, "title");
    f.description = wire::optText(*fields, "description");
    f.imageUrl = wire::optText(*fields, "image_url");
    f.siteName = wire::optText(*fields, "site_name");
    return f;
}

// A title of A alone gives the "text" value {"title":"A"}, whose quotes are escaped once more when
// the outer object is dumped.
Json LinkPreviewFragment::toJson() const
{
    Json fields = Json::object();
    wire::putOpt(fields, "title", title);
    wire::putOpt(fields, "description", description);
    wire::putOpt(fields, "image_url", imageUrl);
    wire::putOpt(fields, "site_name", siteName);
    Json out = Json::object();
    out["kind"] = "link_preview";
    out["url"] = json::toStd(url);
    // With the default error handler, dump() throws on invalid UTF-8; replace writes U+FFFD
    // instead. The -1 keeps the text on one line.
    out["text"] = fields.dump(-1, ' ', false, Json::error_handler_t::replace);
    return out;
}

Fragment Fragment::fromJson(const Json& j)
{
    json::asObject(j, "fragment");
    const QString kind = wire::requireText(j, "kind");
    if (kind == u"text") return TextFragment{wire::text(j, "text")};
    if (kind == u"link_preview") return LinkPreviewFragment::fromJson(j);
    if (kind == u"mention") return MentionFragment{wire::optText(j, "user_id"), sanitizeDisplayNameOrNull(wire::optText(j, "display"))};
    if (MediaFragment::isMediaKind(kind)) {
        // Also by position: the nullopt is the local path, so a "localPath" key in the received
        // object has no effect.
        return MediaFragment{kind,
                             wire::requireText(j, "url"),
                             std::nullopt,
                             wire::optText(j, "name"),
                             wire::optText(j, "mime"),
                             wire::optTruncated(j, "size"),
                             wire::optTruncated(j, "width"),
                             wire::optTruncated(j, "height"),
                             wire::optTruncated(j, "duration")};
    }
    // The whole object is copied, "kind" included, since toJson() and kind() have nothing else to
    // work from.
    return UnsupportedFragment{j};
}

Json Fragment::toJson() const
{
    // Each alternative of the variant needs a const toJson() for this to compile.
    return std::visit([](const auto& f) { return f.toJson(); }, value_);
}

QString Fragment::kind() const
{
    // One overload per alternative and no catch-all: a type added to the variant fails to compile
    // here until it is given a kind. The literals must equal those the toJson() methods write.
    struct {
        QString operator()(const TextFragment&) const { return QStringLiteral("text"); }
        QString operator()(const MentionFragment&) const { return QStringLiteral("mention"); }
        QString operator()(const MediaFragment& f) const { return f.kind; }
        QString operator()(const LinkPreviewFragment&) const { return QStringLiteral("link_preview"); }
        QString operator()(const UnsupportedFragment& f) const { return wire::text(f.raw, "kind"); }
    } visitor;
    return std::visit(visitor, value_);
}
