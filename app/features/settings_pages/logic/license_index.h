#pragma once
// The licences of everything the program contains, from the registry made at build time out
// of the Debian copyright files: entries (the notices, then each licence text) grouped by
// package, the toolkit first, then by lower-cased name; and an entry split into paragraphs.
//
//   LicenseIndex index = co_await LicenseIndex::load(readLicenseRegistry);
//   for (const LicenseEntry& e : index.entriesOf("Qt")) paragraphs = licenseParagraphs(e);

#include "platform/async/task.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct LicenseEntry {
    QStringList packages;
    QString text;
};

struct LicenseParagraph {
    QString text;
    int indent = 0;
    bool centred = false;
    bool operator==(const LicenseParagraph&) const = default;
};

// The registry's entries in registry order; throws when it cannot be read.
using LicenseRegistry = std::function<Task<QList<LicenseEntry>>()>;

// The built-in registry resource.
Task<QList<LicenseEntry>> readLicenseRegistry();
// Per package (records: ASCII 30, the name, a newline, its copyright file): one entry of its
// copyright notices (the header and the "Files:" stanzas), then one per stand-alone licence text.
QList<LicenseEntry> parseLicenseRegistry(const QString& registry);

struct LicenseIndex {
    QStringList packages;
    QHash<QString, QList<LicenseEntry>> entries;

    QList<LicenseEntry> entriesOf(const QString& package) const { return entries.value(package); }
    static LicenseIndex build(const QList<LicenseEntry>& entries);
    static Task<LicenseIndex> load(LicenseRegistry registry);
};

// A copyright stanza as paragraphs: a field line ("Files: …", "License: …") is a centred
// heading, its continuation lines are indented, " ." and blank lines end a paragraph.
QList<LicenseParagraph> licenseParagraphs(const LicenseEntry& entry);
