/*
 * Wraps PCRE2 for UTF-16 text. compile() turns a pattern into a shared Compiled that owns the
 * engine's objects, and search() runs it under the limits set there, reporting a match, no match
 * or a match given up. Copies of a ScriptPattern share one Compiled and therefore its lock.
 */
#include "app/core/services/local_agent/script_pattern.h"

// Has to precede the include: it makes the plain pcre2_ names mean the 16-bit library, which fits
// QString's code units.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <mutex>

namespace {

// Steps of one match before it is judged runaway: far above what a sane pattern needs on a
// line of a text file, far below what catastrophic backtracking takes.
constexpr uint32_t kMatchLimit = 5'000'000;
// PCRE2 takes this limit in KiB, so the value is 64 MiB.
constexpr PCRE2_SIZE kHeapLimitKiB = 64 * 1024;

} // namespace

class ScriptPattern::Compiled {
public:
    ~Compiled()
    {
        // The context refers to the JIT stack, so it is freed first.
        if (context) pcre2_match_context_free(context);
        if (stack) pcre2_jit_stack_free(stack);
        if (code) pcre2_code_free(code);
    }
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    bool jit = false;
    // Held for a whole search, because the context and the JIT stack cannot serve two matches at
    // once.
    std::mutex guard; // one match data per pattern
};

std::variant<ScriptPattern, QString> ScriptPattern::compile(const QString& pattern, Options options)
{
    // The scripting dialect: $ only at the very end, \u escapes, unset groups match empty,
    // [] and [^] as in scripts.
    uint32_t flags = PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY | PCRE2_ALLOW_EMPTY_CLASS;
    if (options.caseless) flags |= PCRE2_CASELESS;
    if (options.anchoredWhole) flags |= PCRE2_ANCHORED | PCRE2_ENDANCHORED;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), static_cast<PCRE2_SIZE>(pattern.size()),
                                     flags, &errorCode, &errorOffset, nullptr);
    if (!code) {
        PCRE2_UCHAR buffer[256];
        // The size is wanted in code units, not bytes.
        int n = pcre2_get_error_message(errorCode, buffer, sizeof buffer / sizeof buffer[0]);
        QString text = n > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), n) : QStringLiteral("invalid pattern");
        return QStringLiteral("%1 at offset %2").arg(text).arg(errorOffset);
    }
    auto compiled = std::make_shared<Compiled>();
    compiled->code = code;
    // Without JIT support the pattern still works, through the interpreter.
    compiled->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    compiled->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(compiled->context, kMatchLimit);
    pcre2_set_heap_limit(compiled->context, kHeapLimitKiB);
    if (compiled->jit) {
        compiled->stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
        if (compiled->stack) pcre2_jit_stack_assign(compiled->context, nullptr, compiled->stack);
    }
    return ScriptPattern(std::move(compiled));
}

ScriptPattern::Found ScriptPattern::search(QStringView subject) const
{
    std::lock_guard lock(compiled_->guard);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
    if (!data) return Found::tooComplex;
    int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.utf16()), static_cast<PCRE2_SIZE>(subject.size()),
                         0, 0, data, compiled_->context);
    pcre2_match_data_free(data);
    // Zero would only mean that the match data had too few slots, which is still a match.
    if (rc >= 0) return Found::yes;
    if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return Found::no;
    // The match, heap and JIT stack limits end here, as does any other engine error.
    return Found::tooComplex;
}

QString escapeScriptPattern(const QString& text)
{
    // Includes "/" and "-", so a-b.c becomes a\-b\.c. Each character grows to two at most, hence
    // the reserve.
    static const QString special = QStringLiteral("\\^$.*+?()[]{}|/-");
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        if (special.contains(c)) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}
