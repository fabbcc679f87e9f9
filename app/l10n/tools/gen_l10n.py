#!/usr/bin/env python3
"""Generates the C++ text catalogue from the JSON data.

Input (--data): args.json declares every key with its arguments in order, each
{"name": ..., "type": "integer" | "int64" | "text"} plus "unused": true for an argument that no
text shows; <lang>.json maps keys to texts in ICU message syntax (simple arguments, plural,
select; apostrophe quoting as ICU's default mode, so a literal ' before { is written '').
zh_Hant.json holds only the keys whose Traditional Chinese text differs from the Simplified one;
every other key falls back to zh through inheritance.

Output (--out): the abstract key interface, one header and one source per language, and
a reflection table that lets tests call every key generically.

Any inconsistency between the declarations and a text fails the build with a message naming the
key and language.
"""

import argparse
import json
import os
import sys
from collections import OrderedDict

LANGUAGES = [
    # (data file stem, class name, localeName, ICU plural locale, full catalogue?)
    ("en", "AppLocalizationsEn", "en", "en", True),
    ("es", "AppLocalizationsEs", "es", "es", True),
    ("ja", "AppLocalizationsJa", "ja", "ja", True),
    ("ko", "AppLocalizationsKo", "ko", "ko", True),
    ("zh", "AppLocalizationsZh", "zh", "zh", True),
    ("zh_Hant", "AppLocalizationsZhHant", "zh_Hant", "zh_Hant", False),
]

ARG_TYPES = {"integer": "int", "int64": "int64_t", "text": "const QString&"}
PLURAL_KEYWORDS = {"zero", "one", "two", "few", "many", "other"}


class DataError(Exception):
    pass


# ---- ICU message syntax (the subset the catalogue uses) -------------------------------------

class Text:
    def __init__(self, text):
        self.text = text


class Arg:
    def __init__(self, name):
        self.name = name


class Number:
    """The # of a plural sub-message: the plural argument as plain digits."""

    def __init__(self, name):
        self.name = name


class Plural:
    def __init__(self, name, cases):
        self.name = name
        self.cases = cases  # OrderedDict selector -> nodes


class Select:
    def __init__(self, name, cases):
        self.name = name
        self.cases = cases


class Parser:
    def __init__(self, source):
        self.s = source
        self.i = 0

    def fail(self, msg):
        raise DataError(f"{msg} at offset {self.i} in {self.s!r}")

    def parse(self):
        nodes = self.message(plural_arg=None, nested=False)
        if self.i != len(self.s):
            self.fail("unexpected '}'")
        return nodes

    def message(self, plural_arg, nested):
        nodes = []
        buf = []

        def flush():
            if buf:
                nodes.append(Text("".join(buf)))
                buf.clear()

        while self.i < len(self.s):
            c = self.s[self.i]
            if c == "'":
                nxt = self.s[self.i + 1] if self.i + 1 < len(self.s) else ""
                if nxt == "'":
                    buf.append("'")
                    self.i += 2
                elif nxt in "{}" or (nxt == "#" and plural_arg is not None):
                    # Quoted literal up to the next lone apostrophe.
                    self.i += 1
                    while True:
                        if self.i >= len(self.s):
                            self.fail("unterminated quote")
                        ch = self.s[self.i]
                        if ch == "'":
                            if self.s[self.i + 1:self.i + 2] == "'":
                                buf.append("'")
                                self.i += 2
                                continue
                            self.i += 1
                            break
                        buf.append(ch)
                        self.i += 1
                else:
                    buf.append("'")
                    self.i += 1
            elif c == "{":
                flush()
                nodes.append(self.argument())
            elif c == "}":
                if not nested:
                    self.fail("unexpected '}'")
                break
            elif c == "#" and plural_arg is not None:
                flush()
                nodes.append(Number(plural_arg))
                self.i += 1
            else:
                buf.append(c)
                self.i += 1
        flush()
        return nodes

    def skip_ws(self):
        while self.i < len(self.s) and self.s[self.i].isspace():
            self.i += 1

    def word(self):
        self.skip_ws()
        start = self.i
        while self.i < len(self.s) and (self.s[self.i].isalnum() or self.s[self.i] in "_=-"):
            self.i += 1
        if start == self.i:
            self.fail("expected a name")
        return self.s[start:self.i]

    def expect(self, ch):
        self.skip_ws()
        if self.i >= len(self.s) or self.s[self.i] != ch:
            self.fail(f"expected {ch!r}")
        self.i += 1

    def argument(self):
        self.i += 1  # {
        name = self.word()
        self.skip_ws()
        if self.s[self.i:self.i + 1] == "}":
            self.i += 1
            return Arg(name)
        self.expect(",")
        kind = self.word()
        if kind not in ("plural", "select"):
            self.fail(f"unsupported argument type {kind!r}")
        self.expect(",")
        cases = OrderedDict()
        while True:
            self.skip_ws()
            if self.s[self.i:self.i + 1] == "}":
                self.i += 1
                break
            selector = self.word()
            if selector.startswith("offset"):
                self.fail("plural offsets are not supported")
            if kind == "plural" and not (selector in PLURAL_KEYWORDS or
                                         (selector.startswith("=") and selector[1:].lstrip("-").isdigit())):
                self.fail(f"unknown plural selector {selector!r}")
            if selector in cases:
                self.fail(f"duplicate selector {selector!r}")
            self.expect("{")
            cases[selector] = self.message(plural_arg=name if kind == "plural" else None, nested=True)
            self.expect("}")
        if "other" not in cases:
            self.fail(f"{kind} without an 'other' case")
        return Plural(name, cases) if kind == "plural" else Select(name, cases)


def used_arguments(nodes, out, plural_args, select_args):
    for n in nodes:
        if isinstance(n, (Arg, Number)):
            out.add(n.name)
        elif isinstance(n, (Plural, Select)):
            out.add(n.name)
            (plural_args if isinstance(n, Plural) else select_args).add(n.name)
            for sub in n.cases.values():
                used_arguments(sub, out, plural_args, select_args)


def uses_plural(nodes):
    """Whether the text consults the plural rules: a plural with only "other" (and exact) cases
    never asks for a category."""
    for n in nodes:
        if isinstance(n, Plural) and any(not s.startswith("=") and s != "other" for s in n.cases):
            return True
        if isinstance(n, (Plural, Select)) and any(uses_plural(s) for s in n.cases.values()):
            return True
    return False


# ---- loading and checking --------------------------------------------------------------------

def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=OrderedDict)


def load(data_dir):
    decls = load_json(os.path.join(data_dir, "args.json"))
    for key, args in decls.items():
        if not key[:1].islower() or not key.isidentifier():
            raise DataError(f"{key}: not a lowerCamelCase identifier")
        for a in args:
            if a.get("type") not in ARG_TYPES:
                raise DataError(f"{key}: argument {a.get('name')!r} has unknown type {a.get('type')!r}")
    catalogues = OrderedDict()
    for stem, _cls, _name, _plural, full in LANGUAGES:
        texts = load_json(os.path.join(data_dir, stem + ".json"))
        parsed = OrderedDict()
        for key, text in texts.items():
            if key not in decls:
                raise DataError(f"{stem}.json: undeclared key {key}")
            if not isinstance(text, str):
                raise DataError(f"{stem}.json: {key} is not a text")
            try:
                nodes = Parser(text).parse()
            except DataError as e:
                raise DataError(f"{stem}.json: {key}: {e}") from None
            check_arguments(stem, key, decls[key], nodes)
            parsed[key] = nodes
        if full:
            missing = [k for k in decls if k not in parsed]
            if missing:
                raise DataError(f"{stem}.json: missing keys {', '.join(missing[:20])}"
                                + (" ..." if len(missing) > 20 else ""))
        catalogues[stem] = parsed
    return decls, catalogues


def check_arguments(stem, key, decl, nodes):
    used, plural_args, select_args = set(), set(), set()
    used_arguments(nodes, used, plural_args, select_args)
    declared = {a["name"]: a for a in decl}
    expected = {a["name"] for a in decl if not a.get("unused")}
    unknown = used - set(declared)
    if unknown:
        raise DataError(f"{stem}.json: {key} uses undeclared {sorted(unknown)}")
    if used != expected:
        raise DataError(f"{stem}.json: {key} must use exactly {sorted(expected)}, uses {sorted(used)}")
    for name in plural_args:
        if declared[name]["type"] not in ("integer", "int64"):
            raise DataError(f"{stem}.json: {key} pluralises the non-integer {name}")
    for name in select_args:
        if declared[name]["type"] != "text":
            raise DataError(f"{stem}.json: {key} selects on the non-text {name}")


# ---- C++ emission ----------------------------------------------------------------------------

def cpp_literal(text):
    out = []
    for ch in text:
        o = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif o < 0x20 or o == 0x7F or 0xD800 <= o <= 0xDFFF or o in (0x2028, 0x2029):
            out.append(f"\\u{o:04X}")
        else:
            out.append(ch)
    return 'u"' + "".join(out) + '"'


def qstring(text):
    return f"QStringLiteral({cpp_literal(text)})"


def signature(decl):
    return ", ".join(f"{ARG_TYPES[a['type']]} {a['name']}" for a in decl)


def is_getter(decl):
    return len(decl) == 0


def member_declaration(key, decl, suffix):
    if is_getter(decl):
        return f"const QString& {key}() const{suffix};"
    return f"QString {key}({signature(decl)}) const{suffix};"


def emit_nodes(nodes, decls_by_name, lines, indent):
    pad = " " * indent
    for n in nodes:
        if isinstance(n, Text):
            lines.append(f"{pad}out += {qstring(n.text)};")
        elif isinstance(n, Arg):
            if decls_by_name[n.name]["type"] == "text":
                lines.append(f"{pad}out += {n.name};")
            else:
                lines.append(f"{pad}out += QString::number({n.name});")
        elif isinstance(n, Number):
            lines.append(f"{pad}out += QString::number({n.name});")
        elif isinstance(n, Plural):
            exact = [(s, sub) for s, sub in n.cases.items() if s.startswith("=")]
            keyword = [(s, sub) for s, sub in n.cases.items() if not s.startswith("=") and s != "other"]
            branches = [(f"{n.name} == {int(s[1:])}", sub) for s, sub in exact]
            branches += [(f"category == l10n::PluralCategory::{s.capitalize()}", sub) for s, sub in keyword]
            lines.append(f"{pad}{{")
            if keyword:
                lines.append(f"{pad}    const l10n::PluralCategory category = "
                             f"l10n::pluralCategory(pluralRules(), {n.name});")
            emit_branches(branches, n.cases["other"], decls_by_name, lines, indent + 4)
            lines.append(f"{pad}}}")
        elif isinstance(n, Select):
            branches = [(f"{n.name} == {qstring(s)}", sub) for s, sub in n.cases.items() if s != "other"]
            emit_branches(branches, n.cases["other"], decls_by_name, lines, indent)


def emit_branches(branches, otherwise, decls_by_name, lines, indent):
    pad = " " * indent
    if not branches:
        emit_nodes(otherwise, decls_by_name, lines, indent)
        return
    for i, (cond, sub) in enumerate(branches):
        lines.append(f"{pad}{'if' if i == 0 else '} else if'} ({cond}) {{")
        emit_nodes(sub, decls_by_name, lines, indent + 4)
    lines.append(f"{pad}}} else {{")
    emit_nodes(otherwise, decls_by_name, lines, indent + 4)
    lines.append(f"{pad}}}")


def emit_definition(cls, key, decl, nodes):
    if is_getter(decl):
        text = "".join(n.text for n in nodes)
        return [f"const QString& {cls}::{key}() const",
                "{",
                f"    static const QString text = {qstring(text)};",
                "    return text;",
                "}",
                ""]
    params = []
    for a in decl:
        name = a["name"] if not a.get("unused") else f"/*{a['name']}*/"
        params.append(f"{ARG_TYPES[a['type']]} {name}")
    lines = [f"QString {cls}::{key}({', '.join(params)}) const", "{", "    QString out;"]
    emit_nodes(nodes, {a["name"]: a for a in decl}, lines, 4)
    lines += ["    return out;", "}", ""]
    return lines


HEADER_NOTE = "// Generated from app/l10n/data by app/l10n/tools/gen_l10n.py; edit the data, not this file.\n"


def write(path, text):
    # Leave an unchanged file alone so that its dependants are not rebuilt.
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def generate(decls, catalogues, out_dir):
    os.makedirs(out_dir, exist_ok=True)

    keys_h = [HEADER_NOTE, "#pragma once", "",
              "#include <QString>", "", "#include <cstdint>", "",
              "// One member per catalogue key: getters for fixed texts, methods for texts built from",
              "// arguments.",
              "class AppLocalizationKeys {",
              "public:",
              "    virtual ~AppLocalizationKeys() = default;",
              ""]
    for key, decl in decls.items():
        keys_h.append("    virtual " + member_declaration(key, decl, " = 0"))
    keys_h += ["};", ""]
    write(os.path.join(out_dir, "app_localization_keys.h"), "\n".join(keys_h))

    # One header per language so that each language's source parses only its own class.
    variants_h = [HEADER_NOTE, "#pragma once", ""]
    for stem, cls, locale_name, _plural, full in LANGUAGES:
        base = "AppLocalizations" if full else "AppLocalizationsZh"
        base_header = "app/l10n/app_localizations.h" if full else "app/l10n/app_localizations_zh.h"
        keys = list(decls) if full else list(catalogues[stem])
        ctor = f"    {cls}() : {base}(QStringLiteral(u\"{locale_name}\")) {{}}"
        class_h = [HEADER_NOTE, "#pragma once", "", f'#include "{base_header}"', "",
                   f"class {cls}{' final' if stem != 'zh' else ''} : public {base} {{",
                   "public:", ctor]
        if stem == "zh":
            class_h += ["", "protected:",
                        f"    explicit {cls}(QString localeName) : AppLocalizations(std::move(localeName)) {{}}",
                        "", "public:"]
        class_h.append("")
        for key in keys:
            class_h.append("    " + member_declaration(key, decls[key], " override"))
        class_h += ["};", ""]
        write(os.path.join(out_dir, f"app_localizations_{stem.lower()}.h"), "\n".join(class_h))
        variants_h.append(f'#include "app/l10n/app_localizations_{stem.lower()}.h"')
    variants_h.append("")
    write(os.path.join(out_dir, "app_localizations_variants.h"), "\n".join(variants_h))

    for stem, cls, _locale_name, plural_locale, _full in LANGUAGES:
        texts = catalogues[stem]
        needs_plural = any(uses_plural(nodes) for nodes in texts.values())
        src = [HEADER_NOTE, f'#include "app/l10n/app_localizations_{stem.lower()}.h"', ""]
        if needs_plural:
            src += ['#include "app/l10n/plural_rules.h"', "", "namespace {", "",
                    "const l10n::PluralRules& pluralRules()",
                    "{",
                    f"    static const l10n::PluralRules rules(\"{plural_locale}\");",
                    "    return rules;",
                    "}", "", "} // namespace", ""]
        for key, nodes in texts.items():
            src += emit_definition(cls, key, decls[key], nodes)
        # Each language's helper carries its class name: the languages compile in one batch.
        text = "\n".join(src).replace("pluralRules()", f"pluralRulesOf{cls}()")
        write(os.path.join(out_dir, f"app_localizations_{stem.lower()}.cpp"), text)

    reg = [HEADER_NOTE, '#include "app/l10n/app_localizations_registry.h"', "",
           "namespace l10n {", "",
           "const std::vector<KeyEntry>& keyRegistry()",
           "{",
           "    static const std::vector<KeyEntry> entries = {"]
    for key, decl in decls.items():
        specs = ", ".join(
            f"{{\"{a['name']}\", ArgType::{'Text' if a['type'] == 'text' else 'Integer'}, "
            f"{'true' if a.get('unused') else 'false'}}}" for a in decl)
        call_args = []
        for i, a in enumerate(decl):
            if a["type"] == "text":
                call_args.append(f"a.value({i}).toString()")
            elif a["type"] == "int64":
                call_args.append(f"static_cast<int64_t>(a.value({i}).toLongLong())")
            else:
                call_args.append(f"a.value({i}).toInt()")
        arg_param = "a" if decl else "/*a*/"
        reg.append(f"        {{\"{key}\", {{{specs}}}, [](const AppLocalizations& l, const QVariantList& {arg_param}) "
                   f"{{ return QString(l.{key}({', '.join(call_args)})); }}}},")
    reg += ["    };", "    return entries;", "}", "", "} // namespace l10n", ""]
    write(os.path.join(out_dir, "app_localizations_registry.cpp"), "\n".join(reg))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--out", required=True)
    ns = ap.parse_args()
    try:
        decls, catalogues = load(ns.data)
    except (DataError, json.JSONDecodeError) as e:
        print(f"gen_l10n: {e}", file=sys.stderr)
        return 1
    generate(decls, catalogues, ns.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
