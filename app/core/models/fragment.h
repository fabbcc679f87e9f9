#pragma once
// The parts of a message body, each a JSON object tagged by "kind". A kind this client does
// not know is kept as read and written back unchanged.
//
//   Fragment f = Fragment::fromJson(item);          // JsonTypeError on a malformed part
//   if (auto* t = f.as<TextFragment>()) show(t->text);

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

struct TextFragment {
    QString text;

    Json toJson() const;
    bool operator==(const TextFragment&) const = default;
};

struct MentionFragment {
    std::optional<QString> userId;
    std::optional<QString> display; // the name shown, sanitised on read

    Json toJson() const;
    bool operator==(const MentionFragment&) const = default;
};

// "image", "file", "audio" or "video"; the kind is held so that an upload service's own kind
// is written as given.
struct MediaFragment {
    QString kind;
    QString url; // empty until uploaded, or when served from a local archive
    std::optional<QString> localPath; // never on the wire
    std::optional<QString> name;
    std::optional<QString> mime;
    std::optional<int64_t> size;     // bytes
    std::optional<int64_t> width;    // pixels
    std::optional<int64_t> height;   // pixels
    std::optional<int64_t> duration; // milliseconds

    static bool isMediaKind(const QString& kind);

    // The same media with another duration; the local path is not carried over.
    MediaFragment copyWith(std::optional<int64_t> newDuration) const;
    Json toJson() const;
    bool operator==(const MediaFragment&) const = default;
};

struct LinkPreviewFragment {
    QString url;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> imageUrl;
    std::optional<QString> siteName;

    static LinkPreviewFragment fromJson(const Json& j);
    // The preview fields travel as JSON text under "text".
    Json toJson() const;
    bool operator==(const LinkPreviewFragment&) const = default;
};

// A kind this client does not know. The object is kept as parsed: key order, strings and
// integers come back identical; a number spelled unusually (1E2, 1.50) or an escaped
// character (\u00e9) comes back in the library's normal spelling, and an integer beyond
// 64 bits was already a double when parsed.
struct UnsupportedFragment {
    Json raw;

    Json toJson() const { return raw; }
    bool operator==(const UnsupportedFragment&) const = default;
};

class Fragment {
public:
    using Value = std::variant<TextFragment, MentionFragment, MediaFragment, LinkPreviewFragment, UnsupportedFragment>;

    Fragment(TextFragment f) : value_(std::move(f)) {}
    Fragment(MentionFragment f) : value_(std::move(f)) {}
    Fragment(MediaFragment f) : value_(std::move(f)) {}
    Fragment(LinkPreviewFragment f) : value_(std::move(f)) {}
    Fragment(UnsupportedFragment f) : value_(std::move(f)) {}

    // Raises json::JsonTypeError for a missing or non-text kind and for a field of the wrong type.
    static Fragment fromJson(const Json& j);
    Json toJson() const;

    // The "kind" this fragment writes.
    QString kind() const;

    template <typename T> const T* as() const& { return std::get_if<T>(&value_); }
    // A pointer into a temporary outlives it when kept (`if (auto* m = Fragment::fromJson(j).as<M>())`):
    // keep the fragment in a named variable.
    template <typename T> const T* as() const&& = delete;
    const Value& value() const { return value_; }

    bool operator==(const Fragment&) const = default;

private:
    Value value_;
};

inline void to_json(Json& j, const TextFragment& v) { j = v.toJson(); }
inline void to_json(Json& j, const MentionFragment& v) { j = v.toJson(); }
inline void to_json(Json& j, const MediaFragment& v) { j = v.toJson(); }
inline void to_json(Json& j, const LinkPreviewFragment& v) { j = v.toJson(); }
inline void to_json(Json& j, const UnsupportedFragment& v) { j = v.toJson(); }
inline void to_json(Json& j, const Fragment& v) { j = v.toJson(); }
