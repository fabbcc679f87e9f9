#include "app/core/models/frame_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Anything unusual is declined, never guessed at: the library reads it instead.
class CommonReader {
public:
    explicit CommonReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool document(Json& out)
    {
        skipSpace();
        if (!value(out, 0)) return false;
        skipSpace();
        return p_ == end_;
    }

private:
    void skipSpace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool value(Json& out, int depth)
    {
        if (p_ >= end_) return false;
        switch (*p_) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            std::string s;
            if (!string(s)) return false;
            out = std::move(s);
            return true;
        }
        case 't': return literal("true", Json(true), out);
        case 'f': return literal("false", Json(false), out);
        case 'n': return literal("null", Json(nullptr), out);
        default: return number(out);
        }
    }

    bool object(Json& out, int depth)
    {
        if (depth > json::kMaxDepth) return false;
        ++p_;
        out = Json::object();
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        // Members wait on a stack until the object is complete: the object's own list copies
        // every member (key and whole subtree) each time it grows, its keys being const.
        const size_t first = members_.size();
        for (;;) {
            skipSpace();
            if (p_ >= end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (p_ >= end_ || *p_ != ':') return false;
            ++p_;
            skipSpace();
            Json member;
            if (!value(member, depth)) return false;
            members_.emplace_back(std::move(key), std::move(member));
            skipSpace();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            break;
        }
        auto& map = out.get_ref<Json::object_t&>();
        map.reserve(members_.size() - first);
        // A repeated key keeps its first place and takes the last value, as the library does.
        for (size_t i = first; i < members_.size(); ++i) out[std::move(members_[i].first)] = std::move(members_[i].second);
        members_.resize(first);
        return true;
    }

    bool array(Json& out, int depth)
    {
        if (depth > json::kMaxDepth) return false;
        ++p_;
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        skipSpace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skipSpace();
            items.emplace_back();
            if (!value(items.back(), depth)) return false;
            skipSpace();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            return true;
        }
    }

    bool literal(std::string_view word, Json value, Json& out)
    {
        if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        out = std::move(value);
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number(Json& out)
    {
        const char* start = p_;
        const bool negative = p_ < end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ >= end_ || !digit(*p_)) return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        const char* integerEnd = p_;
        bool fractional = false;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ >= end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
            fractional = true;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ >= end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
            fractional = true;
        }
        if (!fractional) {
            const char* digits = negative ? start + 1 : start;
            // Up to 18 digits fit either integer type; longer ones are the library's to judge.
            if (integerEnd - digits > 18) return false;
            uint64_t v = 0;
            for (const char* d = digits; d < integerEnd; ++d) v = v * 10 + uint64_t(*d - '0');
            // The library reads non-negative integers as unsigned and negative ones as signed.
            if (negative) {
                out = Json(-int64_t(v));
            } else {
                out = Json(v);
            }
            return true;
        }
        double v = 0;
        const auto [end, error] = std::from_chars(start, p_, v, std::chars_format::general);
        if (error != std::errc() || end != p_ || !std::isfinite(v)) return false;
        out = Json(v);
        return true;
    }

    // Hex digits of a \u escape.
    bool hex4(uint32_t& unit)
    {
        if (end_ - p_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            unit <<= 4;
            if (c >= '0' && c <= '9') unit |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') unit |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') unit |= uint32_t(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    static void appendUtf8(std::string& s, uint32_t cp)
    {
        if (cp < 0x80) {
            s.push_back(char(cp));
        } else if (cp < 0x800) {
            s.push_back(char(0xC0 | (cp >> 6)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(char(0xE0 | (cp >> 12)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(char(0xF0 | (cp >> 18)));
            s.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    bool escape(std::string& s)
    {
        ++p_; // the backslash
        if (p_ >= end_) return false;
        const char c = *p_++;
        switch (c) {
        case '"': s.push_back('"'); return true;
        case '\\': s.push_back('\\'); return true;
        case '/': s.push_back('/'); return true;
        case 'b': s.push_back('\b'); return true;
        case 'f': s.push_back('\f'); return true;
        case 'n': s.push_back('\n'); return true;
        case 'r': s.push_back('\r'); return true;
        case 't': s.push_back('\t'); return true;
        case 'u': break;
        default: return false;
        }
        uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false; // a low surrogate alone
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            uint32_t low = 0;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(s, unit);
        return true;
    }

    static bool inRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

    // One UTF-8 sequence as the library checks it (RFC 3629); appended when well-formed.
    bool multibyte(std::string& s)
    {
        const auto* u = reinterpret_cast<const unsigned char*>(p_);
        const ptrdiff_t left = end_ - p_;
        int length = 0;
        if (inRange(u[0], 0xC2, 0xDF)) {
            length = 2;
        } else if (inRange(u[0], 0xE0, 0xEF)) {
            length = 3;
        } else if (inRange(u[0], 0xF0, 0xF4)) {
            length = 4;
        } else {
            return false;
        }
        if (left < length) return false;
        for (int i = 1; i < length; ++i)
            if (!inRange(u[i], 0x80, 0xBF)) return false;
        if (u[0] == 0xE0 && u[1] < 0xA0) return false; // overlong
        if (u[0] == 0xED && u[1] > 0x9F) return false; // a surrogate
        if (u[0] == 0xF0 && u[1] < 0x90) return false; // overlong
        if (u[0] == 0xF4 && u[1] > 0x8F) return false; // beyond U+10FFFF
        s.append(p_, size_t(length));
        p_ += length;
        return true;
    }

    bool string(std::string& s)
    {
        ++p_; // the opening quote
        for (;;) {
            const char* run = p_;
            while (p_ < end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
                ++p_;
            }
            s.append(run, size_t(p_ - run));
            if (p_ >= end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!escape(s)) return false;
            } else if (c >= 0x80) {
                if (!multibyte(s)) return false;
            } else {
                return false; // a control character must be escaped
            }
        }
    }

    const char* p_;
    const char* end_;
    std::vector<std::pair<std::string, Json>> members_;
};

} // namespace

namespace framejson {

std::optional<Json> readCommon(std::string_view text)
{
    Json out;
    CommonReader reader(text);
    if (!reader.document(out)) return std::nullopt;
    return out;
}

} // namespace framejson
