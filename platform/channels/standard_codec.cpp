/*
 * Turns QVariant trees into tagged bytes and back. Writer and Reader mirror each other: a value is
 * a tag byte followed, where the kind needs it, by a length and the content, and lists and maps
 * recurse through value. The method functions add an envelope: a call is two values back to back,
 * a non-empty reply starts with a byte 0 for success or 1 for error. A decoder reads a non-empty
 * message with one Reader from its first byte and rejects bytes left over.
 */
#include "platform/channels/standard_codec.h"

#include <QtEndian>

#include <cstring>

namespace {

// These numbers are the wire format, used by both Writer and Reader, so changing one breaks the
// exchange with the other side. A tag not listed, such as 5, makes the Reader throw.
enum Tag : quint8 {
    tNull = 0,
    tTrue = 1,
    tFalse = 2,
    tInt32 = 3,
    tInt64 = 4,
    tFloat64 = 6,
    tString = 7,
    tBytes = 8,
    tList = 12,
    tMap = 13,
};

// Bounds the recursion in both directions, so that deeply nested input ends in a CodecError
// instead of exhausting the stack. The outermost value has depth 0, so depth 64 still passes and
// 65 throws.
constexpr int kMaxDepth = 64;

class Writer {
public:
    QByteArray out;

    void byte(quint8 b) { out.append(static_cast<char>(b)); }
    template <typename T> void raw(T v)
    {
        T le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&le), sizeof le);
    }
    // Lengths take 1, 3 or 5 bytes: 253 is written as FD, 300 as FE 2C 01 and 70000 as FF 70 11 01
    // 00. The first bytes 254 and 255 mark the longer forms, so a length of 254 already needs
    // three bytes.
    void size(qsizetype n)
    {
        if (n < 254) {
            byte(static_cast<quint8>(n));
        } else if (n <= 0xffff) {
            byte(254);
            raw<quint16>(static_cast<quint16>(n));
        } else {
            byte(255);
            raw<quint32>(static_cast<quint32>(n));
        }
    }
    // Pads from the start of the whole message, not of the value. In a success reply holding a
    // double, the envelope byte and the tag make 2 bytes, so 6 zeros follow and the number starts
    // at offset 8.
    void align(int to)
    {
        while (out.size() % to != 0) byte(0);
    }

    void value(const QVariant& v, int depth)
    {
        if (depth > kMaxDepth) throw CodecError("value nested too deeply");
        switch (v.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            byte(tNull);
            return;
        case QMetaType::Bool:
            byte(v.toBool() ? tTrue : tFalse);
            return;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::UChar:
            byte(tInt32);
            raw<qint32>(v.toInt());
            return;
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong: {
            qlonglong n = v.toLongLong();
            // Narrowed by value: 7 held as a qlonglong goes out in 4 bytes and is read back as an
            // int, so the width does not survive a round trip.
            if (n >= INT32_MIN && n <= INT32_MAX) {
                byte(tInt32);
                raw<qint32>(static_cast<qint32>(n));
            } else {
                byte(tInt64);
                raw<qint64>(n);
            }
            return;
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            byte(tFloat64);
            align(8);
            double d = v.toDouble();
            quint64 bits;
            std::memcpy(&bits, &d, sizeof bits);
            raw<quint64>(bits);
            return;
        }
        case QMetaType::QString: {
            QByteArray utf8 = v.toString().toUtf8();
            byte(tString);
            size(utf8.size());
            out.append(utf8);
            return;
        }
        case QMetaType::QByteArray: {
            QByteArray b = v.toByteArray();
            byte(tBytes);
            size(b.size());
            out.append(b);
            return;
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList list = v.toList();
            byte(tList);
            size(list.size());
            for (const QVariant& item : list) value(item, depth + 1);
            return;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = v.toMap();
            byte(tMap);
            size(map.size());
            for (auto it = map.begin(); it != map.end(); ++it) {
                value(it.key(), depth + 1);
                value(it.value(), depth + 1);
            }
            return;
        }
        default:
            throw CodecError(std::string("value kind not supported by the codec: ") + v.typeName());
        }
    }
};

class Reader {
public:
    explicit Reader(const QByteArray& b) : bytes_(b) {}

    bool atEnd() const { return pos_ == bytes_.size(); }

    quint8 byte()
    {
        need(1);
        return static_cast<quint8>(bytes_[pos_++]);
    }
    template <typename T> T raw()
    {
        need(sizeof(T));
        T v;
        std::memcpy(&v, bytes_.constData() + pos_, sizeof v);
        pos_ += sizeof v;
        return qFromLittleEndian(v);
    }
    qsizetype size()
    {
        quint8 b = byte();
        if (b < 254) return b;
        if (b == 254) return raw<quint16>();
        return static_cast<qsizetype>(raw<quint32>());
    }
    void align(int to)
    {
        // The outer remainder turns a full step into none: at position 2 the pad is 6, at position
        // 8 it is 8 % 8 = 0. The skipped bytes are not checked for zero.
        qsizetype pad = (to - pos_ % to) % to;
        need(pad);
        pos_ += pad;
    }
    QByteArray take(qsizetype n)
    {
        need(n);
        QByteArray b = bytes_.mid(pos_, n);
        pos_ += n;
        return b;
    }

    QVariant value(int depth)
    {
        if (depth > kMaxDepth) throw CodecError("value nested too deeply");
        quint8 tag = byte();
        switch (tag) {
        case tNull:
            return QVariant();
        case tTrue:
            return true;
        case tFalse:
            return false;
        case tInt32:
            return raw<qint32>();
        case tInt64:
            return static_cast<qlonglong>(raw<qint64>());
        case tFloat64: {
            align(8);
            quint64 bits = raw<quint64>();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case tString:
            return QString::fromUtf8(take(size()));
        case tBytes:
            return take(size());
        case tList: {
            qsizetype n = size();
            need(n); // every item takes at least one byte
            QVariantList list;
            list.reserve(n);
            for (qsizetype i = 0; i < n; ++i) list.append(value(depth + 1));
            return list;
        }
        case tMap: {
            qsizetype n = size();
            // An entry takes at least two bytes, one for its key and one for its value, so an
            // impossible count fails before the loop.
            need(2 * n);
            QVariantMap map;
            for (qsizetype i = 0; i < n; ++i) {
                // Read in its own statement because the key comes before its value on the wire. Of
                // two equal keys the later value wins, since insert replaces.
                QVariant key = value(depth + 1);
                if (key.typeId() != QMetaType::QString) throw CodecError("map key is not text");
                map.insert(key.toString(), value(depth + 1));
            }
            return map;
        }
        default:
            throw CodecError("unknown value tag " + std::to_string(tag));
        }
    }

private:
    void need(qsizetype n) const
    {
        // Subtracting on the left avoids the overflow that pos_ + n could run into for a large n.
        if (n < 0 || bytes_.size() - pos_ < n) throw CodecError("message truncated");
    }

    // A reference, not a copy: the bytes passed in must outlive the Reader.
    const QByteArray& bytes_;
    qsizetype pos_ = 0;
};

} // namespace

namespace StandardMessageCodec {

QByteArray encode(const QVariant& value)
{
    Writer w;
    w.value(value, 0);
    return w.out;
}

QVariant decode(const QByteArray& bytes)
{
    Reader r(bytes);
    QVariant v = r.value(0);
    if (!r.atEnd()) throw CodecError("trailing bytes after value");
    return v;
}

} // namespace StandardMessageCodec

namespace StandardMethodCodec {

QByteArray encodeCall(const QString& method, const QVariant& arguments)
{
    Writer w;
    w.value(method, 0);
    w.value(arguments, 0);
    return w.out;
}

MethodCall decodeCall(const QByteArray& bytes)
{
    Reader r(bytes);
    QVariant method = r.value(0);
    if (method.typeId() != QMetaType::QString) throw CodecError("method name is not text");
    QVariant args = r.value(0);
    if (!r.atEnd()) throw CodecError("trailing bytes after call");
    return {method.toString(), args};
}

QByteArray encodeSuccess(const QVariant& value)
{
    Writer w;
    w.byte(0);
    w.value(value, 0);
    return w.out;
}

QByteArray encodeError(const QString& code, const QString& message, const QVariant& details)
{
    Writer w;
    w.byte(1);
    w.value(code, 0);
    w.value(message, 0);
    w.value(details, 0);
    return w.out;
}

MethodReply decodeReply(const QByteArray& bytes)
{
    MethodReply reply;
    if (bytes.isEmpty()) return reply;
    Reader r(bytes);
    quint8 kind = r.byte();
    if (kind == 0) {
        reply.kind = MethodReply::Kind::success;
        reply.value = r.value(0);
    } else if (kind == 1) {
        reply.kind = MethodReply::Kind::error;
        QVariant code = r.value(0);
        QVariant message = r.value(0);
        // The code has to be text, while a null message reads as an empty string. All three values
        // must be present, or the Reader reports a truncated message.
        if (code.typeId() != QMetaType::QString) throw CodecError("error code is not text");
        reply.code = code.toString();
        reply.message = message.toString();
        reply.details = r.value(0);
    } else {
        throw CodecError("unknown reply envelope");
    }
    if (!r.atEnd()) throw CodecError("trailing bytes after reply");
    return reply;
}

} // namespace StandardMethodCodec
