/*
 * Screens reply text with regular expressions compiled through ScriptPattern. The fixed patterns
 * are built at first use and kept, while the tool-name pattern is built anew for a name that
 * occurs in the text. A fixed pattern that does not compile counts as no match, so the public
 * checks answer false instead of failing.
 */
#include "app/core/services/local_agent/claimed_write.h"

#include "app/core/services/local_agent/script_pattern.h"

#include <variant>

namespace {

// The copy on the heap is never freed: the callers keep it in a function-local static. Null means
// the source did not compile.
const ScriptPattern* compiledOnce(const QString& source, bool caseless)
{
    auto result = ScriptPattern::compile(source, {.caseless = caseless});
    if (auto* p = std::get_if<ScriptPattern>(&result)) return new ScriptPattern(*p);
    return nullptr;
}

const ScriptPattern* callEnvelope()
{
    static const ScriptPattern* p = compiledOnce(
        QStringLiteral(R"x("(tool|tool_name|name|function)"\s*:\s*"[A-Za-z_][A-Za-z0-9_.-]*"\s*,\s*"(args|arguments|parameters|input|params)"\s*:\s*[{\[])x"),
        true);
    return p;
}

const ScriptPattern* claimPattern()
{
    static const ScriptPattern* p = compiledOnce(
        QStringLiteral(u"(已(经)?(记|写|存|保存|录入|记录|更新)|已[^。；！\\n]{0,24}(记入|写入|记录|保存|存入|录入|记下)|记(下|住|录)(好|完)?了|写(入|进)了|保存(好|完)了|存(好|下)了|\\b(saved|stored|recorded|written|noted it down|updated the file)\\b|\\bhave (saved|stored|recorded|written)\\b)"),
        true);
    return p;
}

const ScriptPattern* deniedPattern()
{
    static const ScriptPattern* p = compiledOnce(
        QStringLiteral(u"(没(有)?(能|法)?(记|写|存|保存|成功)|未(能|曾)?(记|写|存|保存)|写不(进|入)|存不(下|进)|失败|\\b(could ?n.t|couldn t|did ?n.t|was unable to|failed to)\\b|\\bnot (saved|stored|recorded|written)\\b)"),
        true);
    return p;
}

// The name is escaped, so a dot in it matches only a dot. For save_note, three shapes count:
// "save_note(", "save_note" with "title=" after a gap of at most 40 characters on the same line,
// and "name": "save_note".
bool leakedNameCall(const QString& name, const QString& text)
{
    const QString n = escapeScriptPattern(name);
    const QString source = QStringLiteral(R"x((\b)x") + n + QStringLiteral(R"x(\s*\(|\b)x") + n +
                           QStringLiteral(R"x(\b[^\n]{0,40}?[A-Za-z_][A-Za-z0-9_]*\s*=|"(tool|name|function)"\s*:\s*")x") +
                           n + QStringLiteral(R"x("))x");
    auto compiled = ScriptPattern::compile(source, {});
    auto* p = std::get_if<ScriptPattern>(&compiled);
    return p && p->matches(text);
}

} // namespace

bool looksLikeLeakedToolCall(const QStringList& toolNames, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return false;
    if (callEnvelope() && callEnvelope()->matches(trimmed)) return true;
    for (const QString& name : toolNames) {
        // A plain substring test spares compiling a pattern for names that do not occur.
        if (name.isEmpty() || !trimmed.contains(name)) continue;
        if (leakedNameCall(name, trimmed)) return true;
    }
    return false;
}

bool claimsWrite(const QString& text)
{
    return claimPattern() && claimPattern()->matches(text);
}

bool deniesWrite(const QString& text)
{
    return deniedPattern() && deniedPattern()->matches(text);
}
