/*
 * Moves values between the typed cells of a SqlResult, rows of SqlValue variants, and plain C++
 * types. A filler appends cells row by row and ends each row; a cell is later found by row times
 * column count plus column, so a skipped or extra cell would shift what follows it. Texts and
 * blobs live in one byte buffer that cells address by offset, which stays valid when the buffer
 * grows. Reading a column by name finds its variant, then a codec converts it or throws
 * InvalidDataException.
 */
#include "platform/sqlite/sql_value.h"

#include <QStringList>

#include <cstring>

QString sqlValueText(const SqlValue& v)
{
    struct Visitor {
        QString operator()(std::monostate) const { return QStringLiteral("null"); }
        QString operator()(int64_t i) const { return QString::number(i); }
        // Six significant digits by default, so 1234567.0 gives 1.23457e+06: not for reading back.
        QString operator()(double d) const { return QString::number(d); }
        QString operator()(const QString& s) const { return s; }
        QString operator()(const QByteArray& b) const
        {
            QStringList parts;
            parts.reserve(b.size());
            // Without the cast a byte such as 0xff could print as -1 instead of 255.
            for (char c : b) parts << QString::number(static_cast<unsigned char>(c));
            return "[" + parts.join(", ") + "]";
        }
    };
    return std::visit(Visitor{}, v);
}

namespace {

std::string describe(int code, const std::string& message, const std::string& sql)
{
    std::string text = "SqliteException(" + std::to_string(code) + "): " + message;
    if (!sql.empty()) text += ", while running: " + sql;
    return text;
}

[[noreturn]] void wrongType(const char* wanted)
{
    throw InvalidDataException(std::string("the value is not ") + wanted);
}

} // namespace

SqliteException::SqliteException(int code, const std::string& message, const std::string& sql)
    : std::runtime_error(describe(code, message, sql)), code_(code), message_(message), sql_(sql)
{
}

int SqlRow::indexOf(const QString& name) const
{
    const auto& names = *names_;
    // With duplicate column names the first one wins.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

const SqlValue& SqlRow::value(const QString& name) const
{
    int i = indexOf(name);
    if (i < 0) throw InvalidDataException("result has no column " + name.toStdString());
    // Unchecked, so a row must hold a value for each of its names.
    return values_[static_cast<size_t>(i)];
}

const std::vector<QString>& SqlResult::columnNames() const
{
    // Static, so the returned reference outlives the call when the result has no names.
    static const std::vector<QString> none;
    return names_ ? *names_ : none;
}

SqlValue SqlResult::value(int row, int column) const
{
    switch (type(row, column)) {
    case Type::integer:
        return integer(row, column);
    case Type::real:
        return real(row, column);
    case Type::text:
        return text(row, column);
    case Type::blob: {
        const std::string_view b = bytes(row, column);
        return b.empty() ? QByteArray("") : QByteArray(b.data(), static_cast<qsizetype>(b.size()));
    }
    case Type::null:
        break;
    }
    return SqlValue{};
}

// The repeats must have been started for this very result, since they hold offsets and cell
// indexes into it.
void SqlResult::addText(int column, const char* data, size_t size, SqlTextRepeats& repeats)
{
    SqlTextRepeats::Column& col = repeats.columns_[static_cast<size_t>(column)];
    // Size 0 marks an unused slot, so an empty text must not reach the search. After 16 misses in
    // a row the column stays excluded until the next start().
    if (size == 0 || size > kShortText || col.misses >= SqlTextRepeats::kGiveUpAfter) {
        addBytes(Type::text, data, size);
        return;
    }
    SqlTextRepeats::Seen* seen = repeats.seen_.data() + static_cast<size_t>(column) * SqlTextRepeats::kPerColumn;
    for (size_t k = 0; k < SqlTextRepeats::kPerColumn; ++k) {
        if (seen[k].size != size || std::memcmp(bytes_.data() + seen[k].offset, data, size) != 0) continue;
        Cell& first = cells_[seen[k].cell];
        // The number is given at the first repeat and written back to the earlier cell too. In a
        // one-column result, A, B, A leaves cells 0 and 2 with shared 1, and B with 0.
        if (first.shared == 0) {
            if (sharedCount_ == UINT16_MAX) break; // no more shared strings: stored on its own
            first.shared = ++sharedCount_;
        }
        col.misses = 0;
        Cell c{{0}, static_cast<uint32_t>(size), Type::text, first.shared};
        c.offset = first.offset;
        cells_.push_back(c);
        return;
    }
    ++col.misses;
    // Recorded before addBytes, while both sizes still equal the offset and index this text is
    // about to get. A fifth distinct text overwrites the oldest slot.
    seen[col.next] = {bytes_.size(), static_cast<uint32_t>(size), static_cast<uint32_t>(cells_.size())};
    col.next = static_cast<uint8_t>((col.next + 1) % SqlTextRepeats::kPerColumn);
    addBytes(Type::text, data, size);
}

std::vector<SqlRow> SqlResult::toRows() const
{
    std::vector<SqlRow> rows;
    rows.reserve(static_cast<size_t>(rows_));
    const int n = columnCount();
    for (int r = 0; r < rows_; ++r) {
        std::vector<SqlValue> values;
        values.reserve(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) values.push_back(value(r, c));
        rows.emplace_back(names_, std::move(values));
    }
    return rows;
}

SqlResult SqlResult::fromRows(const std::vector<SqlRow>& rows)
{
    // Column names are lost here: they come only from a first row.
    if (rows.empty()) return {};
    SqlResult out(std::make_shared<const std::vector<QString>>(rows.front().columnNames()));
    out.reserveRows(rows.size());
    for (const SqlRow& row : rows) {
        for (int c = 0; c < row.columnCount(); ++c) {
            const SqlValue& v = row.at(c);
            if (auto i = std::get_if<int64_t>(&v)) {
                out.addInteger(*i);
            } else if (auto d = std::get_if<double>(&v)) {
                out.addReal(*d);
            } else if (auto s = std::get_if<QString>(&v)) {
                const QByteArray utf8 = s->toUtf8();
                // Added without repeat tracking, so equal texts are stored and decoded separately.
                out.addBytes(Type::text, utf8.constData(), static_cast<size_t>(utf8.size()));
            } else if (auto b = std::get_if<QByteArray>(&v)) {
                out.addBytes(Type::blob, b->constData(), static_cast<size_t>(b->size()));
            } else {
                out.addNull();
            }
        }
        out.endRow();
    }
    return out;
}

namespace sqlvalue {

QString Codec<QString>::decode(const SqlValue& v)
{
    if (auto s = std::get_if<QString>(&v)) return *s;
    if (auto b = std::get_if<QByteArray>(&v)) return QString::fromUtf8(*b);
    wrongType("text");
}

int64_t Codec<int64_t>::decode(const SqlValue& v)
{
    if (auto i = std::get_if<int64_t>(&v)) return *i;
    // Drops the fraction: 2.9 gives 2, -2.9 gives -2.
    if (auto d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    wrongType("an integer");
}

bool Codec<bool>::decode(const SqlValue& v)
{
    if (auto i = std::get_if<int64_t>(&v)) {
        if (*i == 0) return false;
        if (*i == 1) return true;
    }
    // Reached by 2, by a real 1.0 and by NULL alike.
    wrongType("a boolean (0 or 1)");
}

double Codec<double>::decode(const SqlValue& v)
{
    if (auto d = std::get_if<double>(&v)) return *d;
    // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
    if (auto i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    wrongType("a number");
}

QByteArray Codec<QByteArray>::decode(const SqlValue& v)
{
    if (auto b = std::get_if<QByteArray>(&v)) return *b;
    if (auto s = std::get_if<QString>(&v)) return s->toUtf8();
    wrongType("bytes");
}

} // namespace sqlvalue
