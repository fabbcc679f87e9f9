#pragma once
// Real folders and real zip files for the zip tests: files written to a temporary folder,
// crafted archives written entry by entry with libzip, and an archive's entry names.

#include <QByteArray>
#include <QDirIterator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

#include <zip.h>

namespace ziptest {

inline QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Entries written exactly as named, unsafe names included.
inline QString craftZip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& entries)
{
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    std::vector<QByteArray> keep;
    for (const auto& [name, bytes] : entries) {
        keep.push_back(bytes);
        if (name.endsWith(u'/')) {
            zip_dir_add(z, name.chopped(1).toUtf8().constData(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* s = zip_source_buffer(z, keep.back().constData(), static_cast<zip_uint64_t>(keep.back().size()), 0);
        zip_file_add(z, name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    return path;
}

inline QStringList entryNames(const QString& path)
{
    QStringList names;
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!z) return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names << QString::fromUtf8(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
    zip_discard(z);
    names.sort();
    return names;
}

// Rewrites the uncompressed size an archive declares for each entry (central directory and
// local header), as a crafted archive would lie about it.
inline void declareSizes(const QString& path, quint32 size)
{
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    QByteArray bytes = f.readAll();
    const auto u16 = [&](qsizetype at) { return quint16(uchar(bytes[at])) | quint16(uchar(bytes[at + 1])) << 8; };
    const auto u32 = [&](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    const auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xff);
    };
    const qsizetype eocd = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    qsizetype at = u32(eocd + 16);
    for (int n = u16(eocd + 10); n > 0; --n) {
        put32(at + 24, size);
        put32(u32(at + 42) + 22, size);
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    f.seek(0);
    f.write(bytes);
}

// An archive written byte by byte: stored one-byte entries "e0", "e1", … whose central directory
// declares the given uncompressed sizes through its zip64 fields, as a hostile archive would.
inline QString zipDeclaringSizes(const QString& path, const std::vector<quint64>& sizes)
{
    QByteArray bytes;
    QByteArray central;
    const auto put = [](QByteArray& to, quint64 v, int width) {
        for (int i = 0; i < width; ++i) to.append(char((v >> (8 * i)) & 0xff));
    };
    constexpr quint32 kCrcOfX = 0x8CDC1683; // crc32("x")
    for (size_t i = 0; i < sizes.size(); ++i) {
        const QByteArray name = "e" + QByteArray::number(qulonglong(i));
        const auto offset = quint64(bytes.size());
        put(bytes, 0x04034b50, 4);
        put(bytes, 20, 2), put(bytes, 0x0800, 2), put(bytes, 0, 2), put(bytes, 0, 2), put(bytes, 0x21, 2);
        put(bytes, kCrcOfX, 4), put(bytes, 1, 4), put(bytes, 1, 4);
        put(bytes, quint64(name.size()), 2), put(bytes, 0, 2);
        bytes += name + "x";
        put(central, 0x02014b50, 4);
        put(central, 45, 2), put(central, 45, 2), put(central, 0x0800, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0x21, 2);
        put(central, kCrcOfX, 4), put(central, 1, 4), put(central, 0xFFFFFFFF, 4);
        put(central, quint64(name.size()), 2), put(central, 12, 2), put(central, 0, 2);
        put(central, 0, 2), put(central, 0, 2), put(central, 0, 4), put(central, offset, 4);
        central += name;
        put(central, 0x0001, 2), put(central, 8, 2), put(central, sizes[i], 8);
    }
    const auto at = quint64(bytes.size());
    bytes += central;
    put(bytes, 0x06054b50, 4);
    put(bytes, 0, 2), put(bytes, 0, 2), put(bytes, sizes.size(), 2), put(bytes, sizes.size(), 2);
    put(bytes, quint64(central.size()), 4), put(bytes, at, 4), put(bytes, 0, 2);
    return writeFile(path, bytes);
}

// Every file below folder, relative to it, sorted.
inline QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace ziptest
