#pragma once
// Helpers for statements over lists of ids: "?" lists for IN clauses, lists cut into slices (or
// statements, one per slice) that stay well below SQLite's limit on bound parameters, and LIKE
// patterns for literal text.

#include "platform/sqlite/sql_executor.h"
#include "platform/sqlite/sql_value.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace chatsql {

// Ids per statement; SQLite refuses statements with more than 32766 parameters (999 before 3.32).
constexpr size_t kIdsPerStatement = 500;

// "?, ?, ?" for n values. A slice's list is made once per thread and then shared: a batch asks for
// the same few lengths again and again, and the same text is the same prepared statement.
inline QString placeholders(size_t n)
{
    const auto make = [](size_t count) {
        QString marks;
        marks.reserve(qsizetype(count) * 3);
        for (size_t i = 0; i < count; ++i) marks += i == 0 ? QLatin1String("?") : QLatin1String(", ?");
        return marks;
    };
    if (n > kIdsPerStatement) return make(n);
    static thread_local std::vector<QString> made(kIdsPerStatement + 1);
    if (made[n].isNull()) made[n] = make(n);
    return made[n];
}

// The ids in slices of at most kIdsPerStatement, in order; none for an empty list.
template <typename Container> std::vector<std::vector<QString>> slices(const Container& ids, size_t size = kIdsPerStatement)
{
    std::vector<std::vector<QString>> out;
    for (const QString& id : ids) {
        if (out.empty() || out.back().size() >= size) out.emplace_back();
        out.back().push_back(id);
    }
    return out;
}

// One statement per slice of ids: head, "?, ?, ...", tail. An empty id is left out and a repeated
// one kept (an IN list does not mind), so the ids need no set of their own first.
template <typename IdAt>
std::vector<SqlStatement> overIdSlices(size_t count, IdAt idAt, QLatin1StringView head, QLatin1StringView tail)
{
    std::vector<SqlStatement> out;
    std::vector<SqlValue> args;
    const auto close = [&] {
        out.push_back({head + placeholders(args.size()) + tail, std::exchange(args, {})});
    };
    for (size_t i = 0; i < count; ++i) {
        const QString& id = idAt(i);
        if (id.isEmpty()) continue;
        if (args.empty()) args.reserve(std::min(count - i, kIdsPerStatement));
        args.emplace_back(id);
        if (args.size() == kIdsPerStatement) close();
    }
    if (!args.empty()) close();
    return out;
}

// Text that LIKE ... ESCAPE '\' matches literally: "%", "_" and "\" lose their meaning.
inline QString likeLiteral(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'\\') out += u'\\';
        out += c;
    }
    return out;
}

inline void appendIds(std::vector<SqlValue>& args, const std::vector<QString>& ids)
{
    for (const QString& id : ids) args.emplace_back(id);
}

} // namespace chatsql
