/*
 * Makes the signed material for the update tests: a fresh Ed25519 key pair for each publisher
 * object, and zip archives built in a temporary file and returned as bytes. The public half goes
 * into the update settings as hex, and the signatures are served beside the files.
 */
#include "tests/app/features/app_update/logic/update_fixture.h"

#include <QTemporaryFile>

#include <openssl/evp.h>
#include <zip.h>

#include <sys/stat.h>

#include <stdexcept>

TestPublisherKey::TestPublisherKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    if (!key_) throw std::runtime_error("no Ed25519 key");
}

TestPublisherKey::~TestPublisherKey()
{
    EVP_PKEY_free(key_);
}

// The raw key is 32 bytes, so the text has 64 hex digits.
QByteArray TestPublisherKey::publicHex() const
{
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &len);
    return QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(len)).toHex();
}

QByteArray TestPublisherKey::sign(const QByteArray& message) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    // Ed25519 takes no separate digest, so that argument is null and the message is signed in one
    // call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.constData()),
                   static_cast<size_t>(message.size()));
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<const char*>(sig), static_cast<qsizetype>(len));
}

QByteArray buildArchive(const std::vector<ArchiveEntry>& entries)
{
    QTemporaryFile tmp;
    // Opening gives the temporary file its name; it is closed again so that libzip can write
    // there. It is deleted when tmp goes out of scope, after the bytes have been read.
    tmp.open();
    const QByteArray path = tmp.fileName().toLocal8Bit();
    tmp.close();
    int error = 0;
    zip_t* za = zip_open(path.constData(), ZIP_TRUNCATE | ZIP_CREATE, &error);
    if (!za) throw std::runtime_error("cannot create the archive");
    // libzip does not copy the buffers and reads them only in zip_close, so they have to stay
    // alive until then.
    std::vector<QByteArray> keep;
    for (const ArchiveEntry& e : entries) {
        keep.push_back(e.bytes);
        zip_source_t* src = zip_source_buffer(za, keep.back().constData(), keep.back().size(), 0);
        const zip_int64_t index = zip_file_add(za, e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        // Zip keeps the Unix mode in the upper 16 bits of the attributes: an executable file,
        // 0100755 or 0x81ED, becomes 0x81ED0000. For a link the entry's bytes are its target.
        const mode_t mode = e.link ? (S_IFLNK | 0777) : (S_IFREG | (e.executable ? 0755 : 0644));
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(mode) << 16);
    }
    zip_close(za);
    QFile f(QString::fromLocal8Bit(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
