#pragma once
// Text written into JSON the way the json library dumps it: only the quote, the backslash and
// the characters below U+0020 change; UTF-8 passes as it is. For writers that skip building a
// tree (frames, ratchet state) and must still give the library's bytes.
#include <cstddef>

namespace jsonescape {

// The escape of one byte that needs one (quote, backslash, below 0x20).
template <typename Out> void appendEscapeOf(Out& out, unsigned char c)
{
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\b': out.append("\\b", 2); return;
    case '\f': out.append("\\f", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    default: {
        const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
        out.append(escaped, sizeof escaped);
    }
    }
}

inline bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// UTF-8 text, quotes left out; plain runs are copied whole.
template <typename Out> void appendEscaped(Out& out, const char* text, size_t size)
{
    const char* run = text;
    const char* const end = text + size;
    for (const char* p = text; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!needsEscape(c)) continue;
        out.append(run, p - run);
        run = p + 1;
        appendEscapeOf(out, c);
    }
    out.append(run, end - run);
}

} // namespace jsonescape
