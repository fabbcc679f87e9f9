/*
 * Loads the bundled licence registry, cuts it into entries, groups those by package and turns an
 * entry's text into display paragraphs. LicenseIndex::load awaits whichever registry function it
 * is given and passes the result to build, so tests or other callers can supply entries without
 * the resource. An exception from the registry function travels through load to the awaiting
 * caller.
 */
#include "app/features/settings_pages/logic/license_index.h"

#include "platform/async/worker.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace {

const QChar kRecordSeparator(0x1e);

} // namespace

Task<QList<LicenseEntry>> readLicenseRegistry()
{
    co_return co_await runOnWorker([] {
        QFile file(QStringLiteral(":/licenses/registry.txt"));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the licence registry is missing");
        return parseLicenseRegistry(QString::fromUtf8(file.readAll()));
    });
}

QList<LicenseEntry> parseLicenseRegistry(const QString& registry)
{
    QList<LicenseEntry> out;
    for (const QString& record : registry.split(kRecordSeparator, Qt::SkipEmptyParts)) {
        const qsizetype newline = record.indexOf(QLatin1Char('\n'));
        // A record without a newline (-1) or with an empty first line (0) has no name to file it
        // under, so it is skipped and the remaining records still parse.
        if (newline <= 0) continue;
        const QString name = record.left(newline).trimmed();
        // The header and the "Files:" stanzas are the package's copyright notices, one entry;
        // each stand-alone "License:" stanza is an entry of its own.
        QStringList notices;
        QList<QStringList> licences;
        qsizetype into = -1; // the notices, else the index of a licence
        const QStringList lines = record.mid(newline + 1).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            // A stanza can start only on the first line or after a blank one, so a "License:"
            // field inside a "Files:" stanza stays with the notices instead of opening an entry.
            const bool afterBlank = i == 0 || lines[i - 1].trimmed().isEmpty();
            if (afterBlank && line.startsWith(QLatin1String("License:"))) {
                licences.push_back({});
                into = licences.size() - 1;
            } else if (afterBlank && line.startsWith(QLatin1String("Files:"))) {
                into = -1;
            }
            (into < 0 ? notices : licences[into]).push_back(line);
        }
        // A part that trims to nothing adds no entry, so a record holding only licence stanzas
        // yields no empty notices entry.
        auto add = [&](const QStringList& part) {
            const QString text = part.join(QLatin1Char('\n')).trimmed();
            if (!text.isEmpty()) out.push_back({{name}, text});
        };
        add(notices);
        for (const QStringList& licence : licences) add(licence);
    }
    return out;
}

LicenseIndex LicenseIndex::build(const QList<LicenseEntry>& entries)
{
    LicenseIndex index;
    for (const LicenseEntry& entry : entries)
        for (const QString& package : entry.packages) {
            auto it = index.entries.find(package);
            if (it == index.entries.end()) {
                // A package name is listed once, at its first appearance; later entries under the
                // same name join its list in registry order.
                index.entries.insert(package, {entry});
                index.packages << package;
            } else {
                it->push_back(entry);
            }
        }
    if (index.packages.isEmpty()) return index;
    const QString pinned = index.packages.first();
    // The registry's first package stays on top whatever its name. Comparing it with itself must
    // give false, as the sort needs a strict ordering, hence the second half of the test. Names
    // equal but for case keep their registry order.
    std::stable_sort(index.packages.begin(), index.packages.end(), [&](const QString& a, const QString& b) {
        if (a == pinned || b == pinned) return a == pinned && b != pinned;
        return a.toLower() < b.toLower();
    });
    return index;
}

Task<LicenseIndex> LicenseIndex::load(LicenseRegistry registry)
{
    const QList<LicenseEntry> entries = co_await registry();
    co_return build(entries);
}

QList<LicenseParagraph> licenseParagraphs(const LicenseEntry& entry)
{
    static const QRegularExpression field(QStringLiteral("^([A-Za-z-]+):\\s*(.*)$"));
    QList<LicenseParagraph> out;
    QStringList lines;
    int indent = 0;
    // Emits the gathered lines with the current indent, so it must run before indent is changed.
    auto flush = [&] {
        if (!lines.isEmpty()) out.push_back({lines.join(QLatin1Char(' ')), indent, false});
        lines.clear();
    };
    for (const QString& raw : entry.text.split(QLatin1Char('\n'))) {
        const QString trimmed = raw.trimmed();
        if (trimmed.isEmpty() || trimmed == QLatin1String(".")) {
            flush();
            continue;
        }
        if (!raw.front().isSpace()) {
            flush();
            const QRegularExpressionMatch m = field.match(raw);
            if (m.hasMatch() && (m.captured(1) == QLatin1String("Files") || m.captured(1) == QLatin1String("License"))) {
                out.push_back({trimmed, 0, true});
                indent = 1;
                continue;
            }
            indent = 0;
            lines << trimmed;
            continue;
        }
        // Continuation lines of a field; deeper leading space reads as a deeper level.
        const qsizetype lead = raw.size() - QString(raw).remove(QRegularExpression(QStringLiteral("^\\s+"))).size();
        // One to three leading whitespace characters give level 1, four or more level 2.
        const int level = lead >= 4 ? 2 : 1;
        if (!lines.isEmpty() && level != indent) flush();
        indent = level;
        lines << trimmed;
    }
    flush();
    return out;
}
