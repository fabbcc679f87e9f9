#include "platform/sqlite/sql_value.h"

#include <QStringList>

QString sqlValueText(const SqlValue& v)
{
    struct Visitor {
        QString operator()(std::monostate) const { return QStringLiteral("null"); }
        QString operator()(int64_t i) const { return QString::number(i); }
        QString operator()(double d) const { return QString::number(d); }
        QString operator()(const QString& s) const { return s; }
        QString operator()(const QByteArray& b) const
        {
            QStringList parts;
            parts.reserve(b.size());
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
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

const SqlValue& SqlRow::value(const QString& name) const
{
    int i = indexOf(name);
    if (i < 0) throw InvalidDataException("result has no column " + name.toStdString());
    return values_[static_cast<size_t>(i)];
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
    if (auto d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    wrongType("an integer");
}

bool Codec<bool>::decode(const SqlValue& v)
{
    if (auto i = std::get_if<int64_t>(&v)) {
        if (*i == 0) return false;
        if (*i == 1) return true;
    }
    wrongType("a boolean (0 or 1)");
}

double Codec<double>::decode(const SqlValue& v)
{
    if (auto d = std::get_if<double>(&v)) return *d;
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
