#pragma once
// What the update tests build for real: a publisher key pair, signatures, update archives.

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

struct evp_pkey_st;

// An Ed25519 key pair made for the test.
class TestPublisherKey {
public:
    TestPublisherKey();
    ~TestPublisherKey();
    // 64 hex digits, as the build setting holds it.
    QByteArray publicHex() const;
    QByteArray sign(const QByteArray& message) const;

private:
    evp_pkey_st* key_ = nullptr;
};

struct ArchiveEntry {
    QString name;
    QByteArray bytes;       // a link's target for links
    bool link = false;
    bool executable = false;
};

// A zip archive of the entries, as bytes.
QByteArray buildArchive(const std::vector<ArchiveEntry>& entries);
