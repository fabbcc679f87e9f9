#pragma once
// HTTP header fields in the order they came, repeated fields kept; names compare without
// regard to letter case, values stay as sent.
//
//   HttpHeaders h;
//   h.add("Set-Cookie", "a=1");
//   h.add("set-cookie", "b=2");
//   h.values("SET-COOKIE");          // {"a=1", "b=2"}
//   h.value("Content-Type");          // "" when absent

#include <QByteArray>
#include <QList>
#include <QPair>

class HttpHeaders {
public:
    using Field = QPair<QByteArray, QByteArray>;

    // The first value of name, or an empty array.
    QByteArray value(const QByteArray& name) const;
    QList<QByteArray> values(const QByteArray& name) const;
    bool contains(const QByteArray& name) const;
    // Whether one comma-separated element of name equals token (case-insensitive),
    // as in "Connection: keep-alive, Upgrade".
    bool hasToken(const QByteArray& name, const QByteArray& token) const;

    void add(const QByteArray& name, const QByteArray& value);
    // Replaces every field of name with one.
    void set(const QByteArray& name, const QByteArray& value);
    void remove(const QByteArray& name);

    const QList<Field>& fields() const { return fields_; }
    bool isEmpty() const { return fields_.isEmpty(); }

private:
    QList<Field> fields_;
};
