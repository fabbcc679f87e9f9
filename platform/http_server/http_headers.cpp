/*
 * Keeps the fields in a plain list and searches it from front to back, so order and repeats
 * survive and each lookup costs one pass.
 */
#include "platform/http_server/http_headers.h"

namespace {

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray HttpHeaders::value(const QByteArray& name) const
{
    for (const Field& f : fields_)
        if (sameName(f.first, name)) return f.second;
    return {};
}

QList<QByteArray> HttpHeaders::values(const QByteArray& name) const
{
    QList<QByteArray> out;
    for (const Field& f : fields_)
        if (sameName(f.first, name)) out.append(f.second);
    return out;
}

bool HttpHeaders::contains(const QByteArray& name) const
{
    for (const Field& f : fields_)
        if (sameName(f.first, name)) return true;
    return false;
}

// Searches every field of that name, so a token in a second "Connection" line counts too. Whole
// elements are compared: "close" does not match "close;x".
bool HttpHeaders::hasToken(const QByteArray& name, const QByteArray& token) const
{
    for (const QByteArray& v : values(name))
        for (const QByteArray& part : v.split(','))
            if (sameName(part.trimmed(), token)) return true;
    return false;
}

void HttpHeaders::add(const QByteArray& name, const QByteArray& value)
{
    fields_.append({name, value});
}

void HttpHeaders::set(const QByteArray& name, const QByteArray& value)
{
    // Removing first means the new field goes to the end of the list, not to the place of the old
    // one.
    remove(name);
    add(name, value);
}

void HttpHeaders::remove(const QByteArray& name)
{
    fields_.removeIf([&](const Field& f) { return sameName(f.first, name); });
}
