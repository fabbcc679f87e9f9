#pragma once
// Readable gtest failure messages for Qt text.

#include <QString>

#include <optional>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
