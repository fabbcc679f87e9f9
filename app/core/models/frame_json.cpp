#include "app/core/models/frame_json.h"

#include "app/core/models/envelope_head_text.h"
#include "app/core/utils/display_name.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The first unit from p that is not printable ASCII or is a quote or a backslash (end if none):
// most of a frame's text is such runs, so they are scanned eight units at a time.
const char16_t* plainEnd(const char16_t* p, const char16_t* end)
{
#if defined(__SSE2__)
    const __m128i belowSpace = _mm_set1_epi16(0x1F);
    const __m128i ascii = _mm_set1_epi16(0x80);
    const __m128i quote = _mm_set1_epi16('"');
    const __m128i backslash = _mm_set1_epi16('\\');
    // Signed compares: a unit of 0x8000 and above is negative, so below the space.
    const auto plainUnits = [&](const char16_t* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)),
                                _mm_and_si128(_mm_cmpgt_epi16(v, belowSpace), _mm_cmplt_epi16(v, ascii)));
    };
    while (end - p >= 8) {
        const auto mask = unsigned(_mm_movemask_epi8(plainUnits(p)));
        if (mask != 0xFFFF) return p + std::countr_zero(~mask) / 2;
        p += 8;
    }
#endif
    return p;
}

// Copies the ASCII units of [from, to) to out as bytes.
void narrowAscii(const char16_t* from, const char16_t* to, char* out)
{
#if defined(__SSE2__)
    const auto eight = [](const char16_t* units, char* bytes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(v, v));
    };
    if (to - from >= 8) {
        char* const lastOut = out + (to - from - 8);
        while (to - from > 8) {
            eight(from, out);
            from += 8;
            out += 8;
        }
        eight(to - 8, lastOut); // the last eight, over what was written already: no unit-by-unit tail
        return;
    }
#endif
    while (from < to) *out++ = char(*from++);
}

template <typename Word> [[gnu::always_inline]] inline Word unitsAt(const char16_t* p)
{
    Word w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether the n units at a and b are the same. n is a member name's length, so compares of four
// units at a time beat a call of memcmp; the last four (or two) are compared where they end,
// over units compared already, instead of one by one.
[[gnu::always_inline]] inline bool sameUnits(const char16_t* a, const char16_t* b, size_t n)
{
    if (n >= 4) {
        const size_t last = n - 4;
        for (size_t i = 0; i < last; i += 4)
            if (unitsAt<uint64_t>(a + i) != unitsAt<uint64_t>(b + i)) return false;
        return unitsAt<uint64_t>(a + last) == unitsAt<uint64_t>(b + last);
    }
    if (n >= 2) return unitsAt<uint32_t>(a) == unitsAt<uint32_t>(b) && unitsAt<uint32_t>(a + n - 2) == unitsAt<uint32_t>(b + n - 2);
    return n == 0 || *a == *b;
}

// Whether the units from p (just past an opening quote) are `units`, then the closing quote.
[[gnu::always_inline]] inline bool quotedUnitsAt(const char16_t* p, const char16_t* end, const char16_t* units, size_t n)
{
    return size_t(end - p) > n && p[n] == u'"' && sameUnits(p, units, n);
}

// The last few texts a head field had on this thread. The frames of a conversation repeat its
// chat, its sender and their devices, so a frame shares the QString an earlier frame made
// instead of allocating and converting its own (QString is shared and copied on write, so no
// caller can tell). Short texts only: a cache never keeps a large text alive.
class RecentTexts {
public:
    // The units from p (just past an opening quote) that are one of the texts kept, followed by
    // the closing quote: out shares it and the count of units read, quote included, is
    // returned; 0 when none is. A kept text is plain (no escape, quote or control character,
    // surrogates only in pairs), so the same units are the same string.
    qsizetype readAt(const char16_t* p, const char16_t* end, QString& out) const
    {
        for (const QString& seen : slots_) {
            const qsizetype n = seen.size();
            if (n == 0 || !quotedUnitsAt(p, end, reinterpret_cast<const char16_t*>(seen.constData()), size_t(n))) continue;
            out = seen;
            return n + 1;
        }
        return 0;
    }

    QString take(QStringView text)
    {
        const qsizetype n = text.size();
        if (n == 0 || n > kLongest) return headtext::shared(text); // an empty slot is no empty text
        for (const QString& seen : slots_)
            if (seen.size() == n && std::memcmp(seen.constData(), text.data(), size_t(n) * sizeof(char16_t)) == 0)
                return seen;
        QString made = headtext::shared(text);
        slots_[next_] = made;
        next_ = (next_ + 1) % kSlots;
        return made;
    }

private:
    static constexpr size_t kSlots = 4;
    static constexpr qsizetype kLongest = 64;
    std::array<QString, kSlots> slots_;
    size_t next_ = 0;
};

// A key read at one place of the objects at one depth, kept to be recognised on the text of the
// next such object instead of being read again. Only short keys of plain characters (no quote,
// backslash or control character, nothing beyond ASCII) are kept, so the same units are the
// same key.
class KnownKey {
public:
    // The key kept, with p past the key at its opening quote, when it is this one (its units,
    // then the closing quote); else null.
    const std::string* readAt(const char16_t*& p, const char16_t* end) const
    {
        const size_t n = size_;
        if (n == 0 || !quotedUnitsAt(p + 1, end, wide_.data(), n)) return nullptr;
        p += n + 2;
        return &text_;
    }

    void remember(const std::string& key)
    {
        size_ = 0;
        if (key.size() > kLongest) return;
        for (size_t i = 0; i < key.size(); ++i) {
            const auto c = static_cast<unsigned char>(key[i]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return;
            wide_[i] = char16_t(c);
        }
        text_ = key;
        size_ = uint8_t(key.size());
    }

private:
    static constexpr size_t kLongest = 15; // copies of it take no heap block
    std::string text_;
    std::array<char16_t, kLongest> wide_{};
    uint8_t size_ = 0; // none kept when 0
};

// Anything unusual is declined, never guessed at: the general path reads it instead. Unit is
// char for UTF-8 text and char16_t for UTF-16 text; the tree's texts are UTF-8 either way.
// What a read needs besides the tree, kept across the reads of a thread: a frame then allocates
// nothing for it.
struct FrameReadScratch {
    std::vector<std::pair<std::string, Json>> members;
    // How many members the last object read at each of the first few depths had, and its first
    // few keys.
    std::array<uint8_t, 8> widths{};
    std::array<std::array<KnownKey, 8>, 8> keys;
    std::string key;
    // Head fields whose values repeat from frame to frame (trace ids never do).
    RecentTexts chats;
    RecentTexts users;
    RecentTexts devices;
    RecentTexts events;
    RecentTexts kinds; // the version and the chat's and the sender's types
    // The head's keys, the sender's and the chat reference's in the order the last frame had them.
    std::array<uint8_t, 24> headOrder{};
    std::array<uint8_t, 4> senderOrder{};
    std::array<uint8_t, 4> chatRefOrder{};

    static FrameReadScratch& current()
    {
        thread_local FrameReadScratch scratch;
        return scratch;
    }
};

template <typename Unit> class FrameTreeReader {
public:
    FrameTreeReader(const Unit* begin, const Unit* end)
        : p_(begin), end_(end), scratch_(FrameReadScratch::current()), members_(scratch_.members)
    {
    }
    ~FrameTreeReader()
    {
        // What a declined text left; an unusually wide object's room is given back.
        members_.clear();
        if (members_.capacity() > 1024) members_.shrink_to_fit();
    }
    FrameTreeReader(const FrameTreeReader&) = delete;
    FrameTreeReader& operator=(const FrameTreeReader&) = delete;

    bool document(Json& out)
    {
        skipSpace();
        if (!value(out, 0)) return false;
        skipSpace();
        return p_ == end_;
    }

protected:
    static constexpr bool kWide = std::is_same_v<Unit, char16_t>;

    [[gnu::always_inline]] void skipSpace()
    {
        // Frames from the service are compact: most calls find no space at all.
        if (p_ < end_ && *p_ > ' ') return;
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    [[gnu::always_inline]] bool at(char c) const { return p_ < end_ && *p_ == Unit(c); }

    // Whether c comes next once any space is passed (c itself is not consumed).
    [[gnu::always_inline]] bool atPastSpace(char c)
    {
        if (at(c)) [[likely]] return true;
        skipSpace();
        return at(c);
    }

    enum class Next { item, closed, malformed };
    // After a member or an item: a comma (another follows) or the list's closing mark, consumed.
    [[gnu::always_inline]] Next afterItem(char close)
    {
        if (p_ < end_ && *p_ == Unit(',')) [[likely]] {
            ++p_;
            return Next::item;
        }
        skipSpace();
        if (at(',')) {
            ++p_;
            return Next::item;
        }
        if (!at(close)) return Next::malformed;
        ++p_;
        return Next::closed;
    }

    bool value(Json& out, int depth)
    {
        if (p_ >= end_) return false;
        switch (*p_) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            // The tree's string node takes the text over (the library's empty string is built
            // from a C string, length counted).
            std::string text;
            if (!string(text)) return false;
            out = Json(std::move(text));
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
        if (!out.is_object() || !out.empty()) out = Json(Json::value_t::object); // an envelope's payload starts as one
        skipSpace();
        if (at('}')) {
            ++p_;
            return true;
        }
        auto& map = out.get_ref<Json::object_t&>();
        // Most objects are as wide as the one read last at their depth (the same object of the
        // frame before): with that room made, members are read straight into their place. The
        // object's list copies every member (key and whole subtree) each time it grows, its keys
        // being const, so once it would grow, members wait on a stack until the object is complete.
        uint8_t* width = size_t(depth) < scratch_.widths.size() ? &scratch_.widths[size_t(depth)] : nullptr;
        if (width && *width != 0) map.reserve(*width);
        const size_t first = members_.size();
        bool staged = map.capacity() == 0;
        for (size_t place = 0;; ++place) {
            if (!atPastSpace('"')) return false;
            std::string read;
            const std::string* known = nullptr;
            if (!knownKey(read, known, depth, place)) return false;
            if (!atPastSpace(':')) return false;
            ++p_;
            skipSpace();
            // A kept key is copied into the member's place, a key read is moved there.
            const auto take = [&](auto&& key) {
                if (!staged && !member(map, std::forward<decltype(key)>(key), depth, staged)) return false;
                return !staged || stagedMember(std::forward<decltype(key)>(key), depth); // member() took nothing
            };
            if (!(known ? take(*known) : take(std::move(read)))) return false;
            const Next next = afterItem('}');
            if (next == Next::malformed) return false;
            if (next == Next::closed) break;
        }
        if (staged) fromStack(map, first);
        if (width) *width = uint8_t(std::min<size_t>(map.size(), kWidestRoomMade));
        return true;
    }

    static constexpr size_t kWidestRoomMade = 16;

    // Reads the key at its opening quote: on UTF-16 text, first taken for the one the last
    // object at its depth had in its place (known is set to it), else read into key and kept
    // for the next one.
    bool knownKey(std::string& key, const std::string*& known, int depth, size_t place)
    {
        if constexpr (kWide) {
            auto& kept = scratch_.keys;
            if (size_t(depth) < kept.size() && place < kept[0].size()) {
                KnownKey& k = kept[size_t(depth)][place];
                if ((known = k.readAt(p_, end_))) return true;
                if (!string(key)) return false;
                k.remember(key);
                return true;
            }
        }
        return string(key);
    }

    // Reads a member's value into map in place, unless the key is there already (it keeps its
    // first place and takes the last value, as in the library) or map is full: then staged is
    // set, map's members moved to the stack, and nothing read.
    template <typename Key> bool member(Json::object_t& map, Key&& key, int depth, bool& staged)
    {
        for (auto& [name, value] : map) {
            if (name != key) continue;
            Json repeated;
            if (!this->value(repeated, depth)) return false;
            value = std::move(repeated);
            return true;
        }
        if (map.size() == map.capacity()) {
            for (auto& [name, value] : map) members_.emplace_back(name, std::move(value));
            map.clear();
            staged = true;
            return true;
        }
        // Strings, objects and lists are made in their place, not assigned over a null.
        if (at('"')) {
            std::string text;
            if (!string(text)) return false;
            map.emplace_back(std::forward<Key>(key), std::move(text));
            return true;
        }
        if (p_ >= end_) return false;
        Json& value = map.emplace_back(std::forward<Key>(key), madeFor(*p_)).second;
        return this->value(value, depth);
    }

    // The empty value a value starting with c is read into: an object or a list is read into
    // one of its own type.
    static Json::value_t madeFor(Unit c)
    {
        if (c == Unit('{')) return Json::value_t::object;
        if (c == Unit('[')) return Json::value_t::array;
        return Json::value_t::null;
    }

    template <typename Key> bool stagedMember(Key&& key, int depth)
    {
        Json member;
        if (!value(member, depth)) return false;
        members_.emplace_back(std::forward<Key>(key), std::move(member));
        return true;
    }

    // Moves the members staged from first into map, a repeated key in its first place with its
    // last value.
    void fromStack(Json::object_t& map, size_t first)
    {
        map.reserve(members_.size() - first);
        for (size_t i = first; i < members_.size(); ++i) {
            auto& [key, member] = members_[i];
            auto same = map.begin();
            while (same != map.end() && same->first != key) ++same;
            if (same != map.end()) same->second = std::move(member);
            else map.emplace_back(std::move(key), std::move(member));
        }
        members_.resize(first);
    }

    bool array(Json& out, int depth)
    {
        if (depth > json::kMaxDepth) return false;
        ++p_;
        if (!out.is_array() || !out.empty()) out = Json(Json::value_t::array);
        auto& items = out.get_ref<Json::array_t&>();
        skipSpace();
        if (at(']')) {
            ++p_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (at('"')) {
                std::string text;
                if (!string(text)) return false;
                items.emplace_back(std::move(text));
            } else if (p_ < end_) {
                items.emplace_back(madeFor(*p_));
                if (!value(items.back(), depth)) return false;
            } else {
                return false;
            }
            if (const Next next = afterItem(']'); next != Next::item) return next == Next::closed;
        }
    }

    // Consumes word (ASCII) when it comes next.
    bool word(std::string_view w)
    {
        if (size_t(end_ - p_) < w.size()) return false;
        for (size_t i = 0; i < w.size(); ++i)
            if (p_[i] != Unit(w[i])) return false;
        p_ += w.size();
        return true;
    }

    bool literal(std::string_view w, Json value, Json& out)
    {
        if (!word(w)) return false;
        out = std::move(value);
        return true;
    }

    static bool digit(Unit c) { return c >= '0' && c <= '9'; }

    // An integer of up to 18 digits fits either integer type; longer ones, fractions and
    // exponents are not for the head's fields.
    bool integer(int64_t& out, bool& fractional)
    {
        const Unit* start = p_;
        const bool negative = at('-');
        if (negative) ++p_;
        if (p_ >= end_ || !digit(*p_)) return false;
        // Converted while scanned; a value of too many digits wraps (unsigned) and is declined below.
        uint64_t v = 0;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && digit(*p_)) v = v * 10 + uint64_t(*p_++ - '0');
        }
        const Unit* integerEnd = p_;
        fractional = false;
        if (at('.')) {
            ++p_;
            if (p_ >= end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
            fractional = true;
        }
        if (at('e') || at('E')) {
            ++p_;
            if (at('+') || at('-')) ++p_;
            if (p_ >= end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
            fractional = true;
        }
        if (fractional) {
            fractionStart_ = start;
            return true;
        }
        const Unit* digits = negative ? start + 1 : start;
        if (integerEnd - digits > 18) return false;
        out = negative ? -int64_t(v) : int64_t(v);
        return true;
    }

    bool number(Json& out)
    {
        int64_t whole = 0;
        bool fractional = false;
        const bool negative = at('-');
        if (!integer(whole, fractional)) return false;
        if (!fractional) {
            // The library reads non-negative integers as unsigned and negative ones as signed.
            if (negative) out = Json(whole);
            else out = Json(uint64_t(whole));
            return true;
        }
        double v = 0;
        if constexpr (kWide) {
            // Number text is ASCII: narrowed for the parser, if it is of a sensible length.
            std::array<char, 64> narrow{};
            const auto length = size_t(p_ - fractionStart_);
            if (length > narrow.size()) return false;
            for (size_t i = 0; i < length; ++i) narrow[i] = char(fractionStart_[i]);
            const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + length, v, std::chars_format::general);
            if (error != std::errc() || end != narrow.data() + length) return false;
        } else {
            const auto [end, error] = std::from_chars(fractionStart_, p_, v, std::chars_format::general);
            if (error != std::errc() || end != p_) return false;
        }
        if (!std::isfinite(v)) return false;
        out = Json(v);
        return true;
    }

    // Hex digits of a \u escape.
    bool hex4(uint32_t& unit)
    {
        if (end_ - p_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const auto c = uint32_t(*p_++);
            unit <<= 4;
            if (c >= '0' && c <= '9') unit |= c - '0';
            else if (c >= 'a' && c <= 'f') unit |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') unit |= c - 'A' + 10;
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

    // The code point of the escape at the backslash.
    bool escape(uint32_t& cp)
    {
        ++p_; // the backslash
        if (p_ >= end_) return false;
        const auto c = uint32_t(*p_++);
        switch (c) {
        case '"': cp = '"'; return true;
        case '\\': cp = '\\'; return true;
        case '/': cp = '/'; return true;
        case 'b': cp = '\b'; return true;
        case 'f': cp = '\f'; return true;
        case 'n': cp = '\n'; return true;
        case 'r': cp = '\r'; return true;
        case 't': cp = '\t'; return true;
        case 'u': break;
        default: return false;
        }
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false; // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            uint32_t low = 0;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        return true;
    }

    static bool inRange(uint32_t c, uint32_t low, uint32_t high) { return c >= low && c <= high; }

    // The code point of the non-ASCII character at p_: one UTF-8 sequence as the library
    // checks it (RFC 3629), or one UTF-16 character (a surrogate only in a pair).
    bool wideCharacter(uint32_t& cp)
    {
        if constexpr (kWide) {
            const uint32_t c = *p_;
            if (inRange(c, 0xDC00, 0xDFFF)) return false;
            if (inRange(c, 0xD800, 0xDBFF)) {
                if (end_ - p_ < 2 || !inRange(p_[1], 0xDC00, 0xDFFF)) return false;
                cp = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(p_[1]) - 0xDC00);
                p_ += 2;
                return true;
            }
            cp = c;
            ++p_;
            return true;
        } else {
            const auto* u = reinterpret_cast<const unsigned char*>(p_);
            const ptrdiff_t left = end_ - p_;
            int length = 0;
            if (inRange(u[0], 0xC2, 0xDF)) length = 2;
            else if (inRange(u[0], 0xE0, 0xEF)) length = 3;
            else if (inRange(u[0], 0xF0, 0xF4)) length = 4;
            else return false;
            if (left < length) return false;
            for (int i = 1; i < length; ++i)
                if (!inRange(u[i], 0x80, 0xBF)) return false;
            if (u[0] == 0xE0 && u[1] < 0xA0) return false; // overlong
            if (u[0] == 0xED && u[1] > 0x9F) return false; // a surrogate
            if (u[0] == 0xF0 && u[1] < 0x90) return false; // overlong
            if (u[0] == 0xF4 && u[1] > 0x8F) return false; // beyond U+10FFFF
            cp = u[0] & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
            for (int i = 1; i < length; ++i) cp = (cp << 6) | (u[i] & 0x3F);
            p_ += length;
            return true;
        }
    }

    // Past the run of plain ASCII characters from p_ (none that needs a look).
    const Unit* plainRun()
    {
        const Unit* run = p_;
        if constexpr (kWide) p_ = plainEnd(p_, end_);
        while (p_ < end_) {
            const auto c = uint32_t(std::make_unsigned_t<Unit>(*p_));
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++p_;
        }
        return run;
    }

    // A string at its opening quote, appended to s as UTF-8.
    bool string(std::string& s) { return readString<true>(&s); }

    // Reads a string at its opening quote as string() does, keeping nothing of it.
    bool skipString() { return readString<false>(nullptr); }

    template <bool kKeep> bool readString(std::string* s)
    {
        ++p_;
        for (;;) {
            const Unit* run = plainRun();
            if constexpr (kKeep && kWide) {
                const size_t at = s->size();
                s->resize(at + size_t(p_ - run));
                narrowAscii(run, p_, s->data() + at);
            } else if constexpr (kKeep) {
                s->append(run, size_t(p_ - run));
            }
            if (p_ >= end_) return false;
            const auto c = uint32_t(std::make_unsigned_t<Unit>(*p_));
            if (c == '"') {
                ++p_;
                return true;
            }
            uint32_t cp = 0;
            if (c == '\\') {
                if (!escape(cp)) return false;
                if constexpr (kKeep) appendUtf8(*s, cp);
            } else if (c >= 0x80) {
                [[maybe_unused]] const Unit* start = p_;
                if (!wideCharacter(cp)) return false;
                if constexpr (kKeep && kWide) appendUtf8(*s, cp);
                else if constexpr (kKeep) s->append(start, size_t(p_ - start)); // already well-formed UTF-8
            } else {
                return false; // a control character must be escaped
            }
        }
    }

    // Reads a value as value() does, keeping nothing of it.
    bool skip(int depth)
    {
        if (p_ >= end_) return false;
        switch (*p_) {
        case '{':
        case '[': {
            const bool isObject = *p_ == '{';
            const char close = isObject ? '}' : ']';
            if (depth + 1 > json::kMaxDepth) return false;
            ++p_;
            skipSpace();
            if (at(close)) {
                ++p_;
                return true;
            }
            for (;;) {
                skipSpace();
                if (isObject) {
                    if (!at('"') || !skipString()) return false;
                    if (!atPastSpace(':')) return false;
                    ++p_;
                    skipSpace();
                }
                if (!skip(depth + 1)) return false;
                if (const Next next = afterItem(close); next != Next::item) return next == Next::closed;
            }
        }
        case '"': return skipString();
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default: {
            Json n;
            return number(n);
        }
        }
    }

    const Unit* p_;
    const Unit* end_;
    const Unit* fractionStart_ = nullptr;
    FrameReadScratch& scratch_;
    std::vector<std::pair<std::string, Json>>& members_;
};

// The keys Envelope::fromJson reads; every other key's value is read (so it is checked as the
// library would check it) and dropped.
enum class FrameHeadKey : unsigned {
    version, event, traceId, chatId, chatType, originDeviceId, targetDeviceId, emittedAt, seq, dseq, to, sender,
    payload, ciphertextFragments, other
};

constexpr std::array<std::string_view, 14> kFrameHeadKeys = {
    "version", "event", "trace_id", "chat_id", "chat_type", "origin_device_id", "target_device_id",
    "emitted_at", "seq", "dseq", "to", "sender", "payload", "ciphertext_fragments",
};

// Names of the members a reader looks for, also widened to UTF-16: a key of the text is then
// compared in place a few units at a time instead of unit by unit.
template <size_t N> struct MemberNames {
    static_assert(N < 32);
    static constexpr size_t kLongest = 24;
    std::array<std::string_view, N> names;
    std::array<std::array<char16_t, kLongest>, N> wide{};
    // The names of each length, one bit per name: most keys then meet one candidate at most.
    std::array<uint32_t, kLongest + 1> byLength{};

    consteval explicit MemberNames(const std::array<std::string_view, N>& list) : names(list)
    {
        for (size_t i = 0; i < N; ++i) {
            if (list[i].size() > kLongest) throw "member name too long";
            for (size_t j = 0; j < list[i].size(); ++j) wide[i][j] = char16_t(list[i][j]);
            byLength[list[i].size()] |= 1u << i;
        }
    }

    // The index of the name that text of length units is (N when none).
    size_t find(const char16_t* text, size_t length) const
    {
        for (uint32_t candidates = length <= kLongest ? byLength[length] : 0; candidates != 0;
             candidates &= candidates - 1) {
            const auto i = size_t(std::countr_zero(candidates));
            if (sameUnits(text, wide[i].data(), length)) return i;
        }
        return N;
    }
    // The same for a key that had to be read first (escapes, characters beyond ASCII).
    size_t find(std::string_view key) const
    {
        size_t i = 0;
        while (i < N && names[i] != key) ++i;
        return i;
    }
};

constexpr MemberNames<kFrameHeadKeys.size()> kFrameHeadNames{kFrameHeadKeys};

// A frame of UTF-16 text read straight into an envelope, as Envelope::fromText reads it: an
// absent key and null are the same, a repeated known key or a value of another type than
// the reader expects is declined (the general path decides what it means).
class FrameHeadReader : public FrameTreeReader<char16_t> {
public:
    using FrameTreeReader::FrameTreeReader;

    bool frame(Envelope& e)
    {
        skipSpace();
        if (!at('{')) return false;
        bool eventSeen = false, emittedAtSeen = false;
        std::optional<Json> fragments;
        const bool read = members(kFrameHeadNames, scratch_.headOrder, [&](size_t key) {
            switch (FrameHeadKey(key)) {
            case FrameHeadKey::version: return word("null") || text(e.version, &scratch_.kinds);
            case FrameHeadKey::event: return eventSeen = text(e.event, &scratch_.events);
            case FrameHeadKey::traceId: return optionalText(e.traceId);
            case FrameHeadKey::chatId: return optionalText(e.chatId, &scratch_.chats);
            case FrameHeadKey::chatType: return optionalText(e.chatType, &scratch_.kinds);
            case FrameHeadKey::originDeviceId: return optionalText(e.originDeviceId, &scratch_.devices);
            case FrameHeadKey::targetDeviceId: return optionalText(e.targetDeviceId, &scratch_.devices);
            case FrameHeadKey::emittedAt: return emittedAtSeen = wholeNumber(e.emittedAt);
            case FrameHeadKey::seq: return optionalWholeNumber(e.seq);
            case FrameHeadKey::dseq: return optionalWholeNumber(e.dseq);
            case FrameHeadKey::to: return word("null") || chatRef(e.to);
            case FrameHeadKey::sender: return word("null") || sender(e.sender);
            case FrameHeadKey::payload: return word("null") || (at('{') && value(e.payload, 1));
            case FrameHeadKey::ciphertextFragments: return value(fragments.emplace(), 1);
            case FrameHeadKey::other: break;
            }
            return skip(1);
        });
        if (!read || !eventSeen || !emittedAtSeen) return false;
        skipSpace();
        if (p_ != end_) return false;
        return !fragments || readFragments(*fragments, e);
    }

private:
    // An object's members at its opening brace: each key is looked up in names (its index, or
    // names.size() when absent) and onMember reads the value after the colon. A repeated name
    // is declined.
    // order holds the indexes the keys had, place by place, in the object read last: a key that
    // is the one of its place there is recognised without being scanned first.
    template <size_t N, typename OnMember, size_t Places>
    bool members(const MemberNames<N>& names, std::array<uint8_t, Places>& order, OnMember&& onMember)
    {
        static_assert(N < 255);
        uint32_t seen = 0;
        ++p_;
        skipSpace();
        if (at('}')) {
            ++p_;
            return true;
        }
        for (size_t place = 0;; ++place) {
            if (!atPastSpace('"')) return false;
            size_t index = 0;
            if (place < Places) {
                if (!predictedName(names, order[place], index) && !memberName(names, index)) return false;
                order[place] = uint8_t(index);
            } else if (!memberName(names, index)) {
                return false;
            }
            if (index < N) {
                if (seen & (1u << index)) return false;
                seen |= 1u << index;
            }
            if (!atPastSpace(':')) return false;
            ++p_;
            skipSpace();
            if (!onMember(index)) return false;
            if (const Next next = afterItem('}'); next != Next::item) return next == Next::closed;
        }
    }

    // Whether the key at its opening quote is names[predicted] itself (its units, then the
    // closing quote); consumed then.
    template <size_t N> bool predictedName(const MemberNames<N>& names, size_t predicted, size_t& index)
    {
        if (predicted >= N) return false;
        const size_t length = names.names[predicted].size();
        if (!quotedUnitsAt(p_ + 1, end_, names.wide[predicted].data(), length)) return false;
        p_ += length + 2;
        index = predicted;
        return true;
    }

    // The index in names of the key at its opening quote (names.size() when absent). A key of
    // plain ASCII is compared in place; one with escapes or other characters is read first.
    template <size_t N> bool memberName(const MemberNames<N>& names, size_t& index)
    {
        const char16_t* start = ++p_;
        (void)plainRun();
        if (at('"')) {
            const auto length = size_t(p_ - start);
            ++p_;
            index = names.find(start, length);
            return true;
        }
        p_ = start - 1;
        std::string& key = scratch_.key;
        key.clear();
        if (!string(key)) return false;
        index = names.find(key);
        return true;
    }

    // A string value as a QString, straight from the UTF-16 text when it has no escapes; shared
    // with an earlier frame's through recent when given.
    bool text(QString& out, RecentTexts* recent = nullptr)
    {
        if (!at('"')) return false;
        if (recent) {
            // Most frames repeat what an earlier one said: matched in place, nothing scanned first.
            if (const qsizetype read = recent->readAt(p_ + 1, end_, out)) {
                p_ += 1 + read;
                return true;
            }
        }
        const char16_t* start = ++p_;
        (void)plainRun();
        while (p_ < end_ && *p_ >= 0x80) {
            uint32_t cp = 0;
            if (!wideCharacter(cp)) return false;
            (void)plainRun();
        }
        if (at('"')) {
            const QStringView plain(start, p_ - start);
            out = recent ? recent->take(plain) : headtext::shared(plain);
            ++p_;
            return true;
        }
        // Escapes (or a control character, which is declined): read as the tree reader reads
        // the string, then widened back.
        p_ = start - 1;
        std::string utf8;
        if (!string(utf8)) return false;
        out = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        return true;
    }

    bool optionalText(std::optional<QString>& out, RecentTexts* recent = nullptr)
    {
        if (word("null")) return true;
        return text(out.emplace(), recent);
    }

    bool wholeNumber(int64_t& out)
    {
        bool fractional = false;
        return integer(out, fractional) && !fractional;
    }

    bool optionalWholeNumber(std::optional<int64_t>& out)
    {
        if (word("null")) return true;
        return wholeNumber(out.emplace());
    }

    bool chatRef(std::optional<ChatRef>& out)
    {
        static constexpr MemberNames<2> names{{"id", "type"}};
        if (!at('{')) return false;
        // Read in place: a declined frame's envelope is dropped whole.
        ChatRef& ref = out.emplace();
        bool id = false, type = false;
        const bool read = members(names, scratch_.chatRefOrder, [&](size_t key) {
            if (key == 0) return id = text(ref.id, &scratch_.chats);
            if (key == 1) return type = text(ref.type, &scratch_.kinds);
            return skip(2);
        });
        return read && id && type;
    }

    bool sender(std::optional<Sender>& out)
    {
        static constexpr MemberNames<3> names{{"id", "type", "nick_name"}};
        if (!at('{')) return false;
        Sender& s = out.emplace(); // in place, as the chat's reference
        std::optional<QString> nickName;
        const bool read = members(names, scratch_.senderOrder, [&](size_t key) {
            if (key == 0) return optionalText(s.id, &scratch_.users);
            if (key == 1) return optionalText(s.type, &scratch_.kinds);
            if (key == 2) return optionalText(nickName);
            return skip(2);
        });
        if (!read) return false;
        if (nickName) s.nickName = sanitizeDisplayNameOrNull(nickName);
        return true;
    }

    // As the envelope reads them: a present value that is not a list is an empty list.
    static bool readFragments(const Json& list, Envelope& e)
    {
        auto& out = e.ciphertextFragments.emplace();
        if (!list.is_array()) return true;
        out.reserve(list.size());
        try {
            for (const Json& item : list) {
                if (!item.is_object()) return false;
                out.push_back(CiphertextFragmentWire::fromJson(item));
            }
        } catch (const std::exception&) {
            return false; // the general path raises the error
        }
        return true;
    }
};

} // namespace

namespace framejson {

std::optional<Json> readCommon(std::string_view text)
{
    Json out;
    FrameTreeReader<char> reader(text.data(), text.data() + text.size());
    if (!reader.document(out)) return std::nullopt;
    return out;
}

std::optional<Json> readCommon(QStringView text)
{
    Json out;
    const auto* begin = reinterpret_cast<const char16_t*>(text.utf16());
    FrameTreeReader<char16_t> reader(begin, begin + text.size());
    if (!reader.document(out)) return std::nullopt;
    return out;
}

std::optional<Envelope> readFrame(QStringView text)
{
    std::optional<Envelope> out(std::in_place);
    const auto* begin = reinterpret_cast<const char16_t*>(text.utf16());
    FrameHeadReader reader(begin, begin + text.size());
    // One exit, so the envelope is built where the caller keeps it (no move of the whole head).
    if (!reader.frame(*out)) out.reset();
    return out;
}

} // namespace framejson
