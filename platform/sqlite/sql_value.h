#pragma once
// Values that cross the SQLite boundary, the error type that carries SQLite's own message,
// and one result row read by column name.
//
//   SqlRow row = rows.front();
//   QString id = row.read<QString>("id");
//   std::optional<QString> nick = row.readNullable<QString>("m.sender_display_name");

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::monostate, int64_t, double, QString, QByteArray>;

inline bool isNull(const SqlValue& v) { return std::holds_alternative<std::monostate>(v); }

// Text form for diagnostics: null, numbers, text as is, bytes as a list of integers.
QString sqlValueText(const SqlValue& v);

// An error reported by SQLite. what() is "SqliteException(<code>): <SQLite's message>" and,
// when a statement was running, ", while running: <sql>" (never with bound values).
class SqliteException : public std::runtime_error {
public:
    SqliteException(int code, const std::string& message, const std::string& sql = {});

    int code() const { return code_; }                  // extended result code
    int primaryCode() const { return code_ & 0xff; }
    const std::string& message() const { return message_; }
    const std::string& sql() const { return sql_; }

private:
    int code_;
    std::string message_;
    std::string sql_;
};

// A value set or result row that does not fit its table: rejected before any statement runs,
// or a NULL met in a not-null column.
class InvalidDataException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Misuse of the layer: a statement after close, a transaction object used after it ended.
class DatabaseStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One result row. Columns are looked up by their exact result name.
class SqlRow {
public:
    SqlRow(std::shared_ptr<const std::vector<QString>> names, std::vector<SqlValue> values)
        : names_(std::move(names)), values_(std::move(values))
    {
    }

    int columnCount() const { return static_cast<int>(values_.size()); }
    const std::vector<QString>& columnNames() const { return *names_; }
    bool has(const QString& name) const { return indexOf(name) >= 0; }

    // The raw value of a column; throws InvalidDataException when the row has no such column.
    const SqlValue& value(const QString& name) const;
    const SqlValue& at(int index) const { return values_.at(static_cast<size_t>(index)); }

    // A not-null column: NULL or a missing column is an error.
    template <typename T> T read(const QString& name) const;
    // A nullable column: NULL gives nullopt.
    template <typename T> std::optional<T> readNullable(const QString& name) const;

private:
    int indexOf(const QString& name) const;

    std::shared_ptr<const std::vector<QString>> names_;
    std::vector<SqlValue> values_;
};

class SqlTextRepeats;

// A select's result as it leaves the worker: the cells of every row in one array, texts and
// blobs in one buffer. A page crosses threads in a few blocks, and its strings are made (and
// freed) on the thread that reads them. A short text that comes again in its column (a page's
// conversation, its few senders, their names) is kept once and read as one shared QString, so
// a page of records costs an allocation per distinct text, not per cell. Read on one thread.
class SqlResult {
public:
    enum class Type : uint8_t { null, integer, real, text, blob };
    // The longest text looked for among the column's last few (longer ones rarely repeat).
    static constexpr size_t kShortText = 64;

    SqlResult() = default;
    explicit SqlResult(std::shared_ptr<const std::vector<QString>> names) : names_(std::move(names)) {}

    int rowCount() const { return rows_; }
    int columnCount() const { return names_ ? static_cast<int>(names_->size()) : 0; }
    bool empty() const { return rows_ == 0; }
    const std::vector<QString>& columnNames() const;

    Type type(int row, int column) const { return cell(row, column).type; }
    int64_t integer(int row, int column) const { return cell(row, column).integer; }
    double real(int row, int column) const { return cell(row, column).real; }
    // Text as UTF-8, or a blob's bytes.
    std::string_view bytes(int row, int column) const { return bytesOf(cell(row, column)); }
    QString text(int row, int column) const
    {
        const Cell& c = cell(row, column);
        if (c.shared == 0) return decode(c);
        if (shared_.size() < sharedCount_) shared_.resize(sharedCount_);
        QString& s = shared_[c.shared - 1u];
        if (s.isNull()) s = decode(c);
        return s;
    }
    // The cell as select() gives it (an empty blob is an empty, not a null, QByteArray).
    SqlValue value(int row, int column) const;
    std::vector<SqlRow> toRows() const;
    static SqlResult fromRows(const std::vector<SqlRow>& rows);

    // Filled row by row, a cell for every column.
    void reserveRows(size_t rows) { cells_.reserve(rows * static_cast<size_t>(columnCount())); }
    void reserveBytes(size_t bytes) { bytes_.reserve(bytes); }
    size_t byteCount() const { return bytes_.size(); }
    void addNull() { cells_.push_back(Cell{{0}, 0, Type::null}); }
    void addInteger(int64_t v)
    {
        Cell c{{0}, 0, Type::integer};
        c.integer = v;
        cells_.push_back(c);
    }
    void addReal(double v)
    {
        Cell c{{0}, 0, Type::real};
        c.real = v;
        cells_.push_back(c);
    }
    void addBytes(Type type, const char* data, size_t size)
    {
        Cell c{{0}, static_cast<uint32_t>(size), type};
        c.offset = bytes_.size();
        if (size > 0) bytes_.append(data, size);
        cells_.push_back(c);
    }
    // A text of the given column; a short one equal to one of the column's last few distinct
    // texts (as `repeats` remembers them since its start()) shares that one's bytes and string.
    void addText(int column, const char* data, size_t size, SqlTextRepeats& repeats);
    void endRow() { ++rows_; }

private:
    struct Cell {
        union {
            int64_t integer;
            double real;
            size_t offset;
        };
        uint32_t size;
        Type type;
        uint16_t shared = 0; // 1 + the index of the string its column's equal texts share; 0: none
    };
    const Cell& cell(int row, int column) const
    {
        return cells_[static_cast<size_t>(row) * static_cast<size_t>(columnCount()) + static_cast<size_t>(column)];
    }
    std::string_view bytesOf(const Cell& c) const { return {bytes_.data() + c.offset, c.size}; }
    QString decode(const Cell& c) const { return QString::fromUtf8(bytes_.data() + c.offset, static_cast<qsizetype>(c.size)); }

    std::shared_ptr<const std::vector<QString>> names_;
    std::vector<Cell> cells_;
    std::string bytes_;
    int rows_ = 0;
    uint16_t sharedCount_ = 0;
    mutable std::vector<QString> shared_; // made by the reading thread, as they are first read
};

// What the filling of a result remembers of each column's last few distinct short texts. Kept
// by whatever fills results, for one result at a time (start() at each), so it costs nothing
// per result once grown.
class SqlTextRepeats {
public:
    void start(int columns)
    {
        seen_.assign(static_cast<size_t>(columns) * kPerColumn, Seen{});
        columns_.assign(static_cast<size_t>(columns), Column{});
    }

private:
    friend class SqlResult;
    static constexpr size_t kPerColumn = 4;
    // A column whose texts missed this many times in a row (its ids, its bodies) is not looked
    // at again in this result.
    static constexpr uint16_t kGiveUpAfter = 16;
    struct Seen {
        size_t offset = 0;
        uint32_t size = 0; // 0: empty
        uint32_t cell = 0; // where it came first
    };
    struct Column {
        uint8_t next = 0;    // the slot the next distinct text takes
        uint16_t misses = 0; // in a row
    };
    std::vector<Seen> seen_;
    std::vector<Column> columns_;
};

namespace sqlvalue {

// Conversions between C++ column types and SQL values. Booleans are stored as 0 and 1. A value
// of another type raises InvalidDataException (callers add the column's name).
template <typename T> struct Codec;

template <> struct Codec<QString> {
    static constexpr const char* sqlType = "TEXT";
    static SqlValue encode(const QString& v) { return v; }
    static QString decode(const SqlValue& v);
};
template <> struct Codec<int64_t> {
    static constexpr const char* sqlType = "INTEGER";
    static SqlValue encode(int64_t v) { return v; }
    static int64_t decode(const SqlValue& v);
};
template <> struct Codec<bool> {
    static constexpr const char* sqlType = "INTEGER";
    static SqlValue encode(bool v) { return int64_t{v ? 1 : 0}; }
    static bool decode(const SqlValue& v);
};
template <> struct Codec<double> {
    static constexpr const char* sqlType = "REAL";
    static SqlValue encode(double v) { return v; }
    static double decode(const SqlValue& v);
};
template <> struct Codec<QByteArray> {
    static constexpr const char* sqlType = "BLOB";
    static SqlValue encode(const QByteArray& v) { return v; }
    static QByteArray decode(const SqlValue& v);
};
template <typename T> struct Codec<std::optional<T>> {
    static constexpr const char* sqlType = Codec<T>::sqlType;
    static SqlValue encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : SqlValue{}; }
    static std::optional<T> decode(const SqlValue& v)
    {
        if (isNull(v)) return std::nullopt;
        return Codec<T>::decode(v);
    }
};

template <typename T> SqlValue encode(const T& v) { return Codec<T>::encode(v); }

// Plain C++ values as bound arguments: bind(QString), bind(42), bind(nullptr).
inline SqlValue bind(const QString& v) { return v; }
inline SqlValue bind(const char* v) { return QString::fromUtf8(v); }
inline SqlValue bind(int64_t v) { return v; }
inline SqlValue bind(int v) { return int64_t{v}; }
inline SqlValue bind(bool v) { return int64_t{v ? 1 : 0}; }
inline SqlValue bind(double v) { return v; }
inline SqlValue bind(const QByteArray& v) { return v; }
inline SqlValue bind(std::nullptr_t) { return {}; }
template <typename T> SqlValue bind(const std::optional<T>& v) { return v ? bind(*v) : SqlValue{}; }

} // namespace sqlvalue

namespace sqlvalue {

// Decodes v, naming the column in the error of a value of another type.
template <typename T> T decodeColumn(const SqlValue& v, std::string_view column)
{
    try {
        return Codec<T>::decode(v);
    } catch (const InvalidDataException& e) {
        throw InvalidDataException("column " + std::string(column) + ": " + e.what());
    }
}

} // namespace sqlvalue

template <typename T> T SqlRow::read(const QString& name) const
{
    const SqlValue& v = value(name);
    if (isNull(v)) throw InvalidDataException("NULL in not-null column " + name.toStdString());
    return sqlvalue::decodeColumn<T>(v, name.toStdString());
}

template <typename T> std::optional<T> SqlRow::readNullable(const QString& name) const
{
    const SqlValue& v = value(name);
    if (isNull(v)) return std::nullopt;
    return sqlvalue::decodeColumn<T>(v, name.toStdString());
}
