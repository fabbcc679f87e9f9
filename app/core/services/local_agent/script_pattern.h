#pragma once
// A regular expression in the scripting dialect the model and .gitignore-derived rules are
// written in, matched over UTF-16 code units (no Unicode mode) with a bound on the work of one
// match, so a pattern that backtracks without end fails instead of running for ever.
//
//   auto p = ScriptPattern::compile("fo+", {.caseless = true});
//   if (!p) report(p.error());
//   if (p->search(line) == ScriptPattern::Found::yes) ...

#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <variant>

class ScriptPattern {
public:
    struct Options {
        bool caseless = false;
        bool anchoredWhole = false; // the pattern must match the whole subject
    };
    enum class Found { no, yes, tooComplex };

    // The compiled pattern, or the engine's error text.
    class Compiled;
    static std::variant<ScriptPattern, QString> compile(const QString& pattern, Options options);

    // Whether the pattern matches somewhere in the subject (the whole subject when anchored).
    // Safe to call from one thread at a time per object.
    Found search(QStringView subject) const;
    bool matches(QStringView subject) const { return search(subject) == Found::yes; }

private:
    explicit ScriptPattern(std::shared_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<Compiled> compiled_;
};

// Escapes every character that has a meaning in a pattern.
QString escapeScriptPattern(const QString& text);
