// The licence list: packages grouped from the registry's entries with the toolkit pinned on
// top, stanzas split into paragraphs, and the registry the build made from the Debian
// copyright files agreeing with the packages the README names.
#include "app/features/settings_pages/logic/license_index.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

TEST(LicenseIndex, GroupsEntriesByPackageWithTheFirstPinnedAndTheRestByLowerCasedName)
{
    // Zlib leads because it belongs to the first entry; by name it would come last. Its two
    // entries are not adjacent but end up in one group in their original order, and the entry with
    // two packages is listed under both.
    const QList<LicenseEntry> entries{{{"Zlib"}, "a"}, {{"beta", "Alpha"}, "b"}, {{"alpha2"}, "c"}, {{"Zlib"}, "d"}};
    const LicenseIndex index = runTask(LicenseIndex::load([entries]() -> Task<QList<LicenseEntry>> { co_return entries; }));
    EXPECT_EQ(index.packages, (QStringList{"Zlib", "Alpha", "alpha2", "beta"}));
    ASSERT_EQ(index.entriesOf("Zlib").size(), 2);
    EXPECT_EQ(index.entriesOf("Zlib")[1].text, "d");
    EXPECT_EQ(index.entriesOf("Alpha").size(), 1);
    EXPECT_TRUE(index.entriesOf("absent").isEmpty());
}

TEST(LicenseIndex, AFailingRegistryFailsTheLoad)
{
    EXPECT_THROW(runTask(LicenseIndex::load([]() -> Task<QList<LicenseEntry>> {
                     throw std::runtime_error("unreadable");
                     // Never reached, but it makes the lambda a coroutine. Without it the
                     // exception would leave the call itself, before there was a task to carry it
                     // into the load.
                     co_return {};
                 })),
                 std::runtime_error);
}

TEST(LicenseRegistry, OneEntryPerStanzaOfACopyrightFile)
{
    // Each package starts with the character U+001E followed by its name on the first line, and
    // blank lines separate the stanzas of its text.
    const QString registry = QChar(0x1e) + QStringLiteral("Thing\nFormat: x\nUpstream-Name: thing\n\nFiles: *\nCopyright: 2020 A\n"
                                                            "License: MIT\n\nLicense: MIT\n Permission is hereby granted.\n .\n THE SOFTWARE.\n") +
                             QChar(0x1e) + QStringLiteral("Other\nplain text\n");
    const QList<LicenseEntry> entries = parseLicenseRegistry(registry);
    // Thing has three stanzas but gives two entries, as its header gets none of its own. The plain
    // text of Other is kept as a single entry.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].packages, QStringList{"Thing"});
    EXPECT_TRUE(entries[0].text.contains("Files: *"));
    EXPECT_TRUE(entries[1].text.startsWith("License: MIT\n Permission"));
    EXPECT_EQ(entries[2].packages, QStringList{"Other"});

    const QList<LicenseParagraph> paragraphs = licenseParagraphs(entries[1]);
    ASSERT_EQ(paragraphs.size(), 3);
    // The leading space is taken off the text and becomes the indent of 1. The line with only a
    // dot separates two paragraphs and yields none itself.
    EXPECT_EQ(paragraphs[0], (LicenseParagraph{"License: MIT", 0, true}));
    EXPECT_EQ(paragraphs[1], (LicenseParagraph{"Permission is hereby granted.", 1, false}));
    EXPECT_EQ(paragraphs[2], (LicenseParagraph{"THE SOFTWARE.", 1, false}));
}

// The Debian names in backticks in the README's licence section, each with the names it may
// stand for: "-good" after "gstreamer1.0-plugins-base" is "gstreamer1.0-plugins-good" or
// "gstreamer1.0-good".
QList<QStringList> readmePackages()
{
    QFile readme(HALVORN_README);
    // Failures give an empty list. The caller checks for that, as its loop over no names would
    // otherwise pass without testing anything.
    if (!readme.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype start = text.indexOf("\n## Licences");
    if (start < 0) return {};
    // The search starts past the section's own heading, which would match again. With no later
    // heading, the section runs to the end of the file.
    const qsizetype end = text.indexOf("\n## ", start + 3);
    const QString section = text.mid(start, end < 0 ? -1 : end - start);
    QList<QStringList> names;
    QString stem;
    static const QRegularExpression tick("`([a-z0-9][a-z0-9.+-]*|-[a-z0-9.+-]+)`");
    for (auto it = tick.globalMatch(section); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!name.startsWith('-')) {
            names << QStringList{name};
            // The last full name stays the stem, so several suffixes in a row all build on it and
            // not on each other.
            stem = name;
            continue;
        }
        QStringList candidates;
        // Cuts the stem at its last dash until none is left: gstreamer1.0-plugins-base is tried as
        // gstreamer1.0-plugins and then as gstreamer1.0. A stem without a dash yields no
        // candidates, which the caller reports as not listed.
        for (QString prefix = stem; prefix.contains('-');) {
            prefix = prefix.left(prefix.lastIndexOf('-'));
            candidates << prefix + name;
        }
        names << candidates;
    }
    return names;
}

TEST(LicenseRegistry, TheBuiltRegistryListsTheToolkitFirstAndEveryPackageTheReadmeNames)
{
    const LicenseIndex index = runTask(LicenseIndex::load(readLicenseRegistry));
    ASSERT_FALSE(index.packages.isEmpty());
    // The first entry's package is the pinned one, so this also checks the order in which the
    // registry was written.
    EXPECT_EQ(index.packages.first(), "Qt");
    EXPECT_GE(index.entriesOf("Qt").size(), 2);

    QFile list(HALVORN_LICENSE_PACKAGES);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    QSet<QString> debianNames;
    QSet<QString> shown(index.packages.begin(), index.packages.end());
    for (const QString& line : QString::fromUtf8(list.readAll()).split('\n')) {
        // Skipping lines without a bar also guarantees that the second field exists below. The
        // third is optional and is read with value(), which gives an empty string when it is
        // absent.
        if (line.startsWith('#') || !line.contains('|')) continue;
        const QStringList fields = line.split('|');
        EXPECT_TRUE(shown.contains(fields[0])) << "not in the registry: " << fields[0].toStdString();
        // The first field is the name shown in the list, while the README is compared with the
        // space-separated names in the second and third.
        for (const QString& name : (fields[1] + ' ' + fields.value(2)).split(' ', Qt::SkipEmptyParts)) debianNames.insert(name);
    }
    const QList<QStringList> named = readmePackages();
    EXPECT_FALSE(named.isEmpty()) << "the README's licence section names no package";
    for (const QStringList& candidates : named) {
        // One matching candidate is enough, since a shortened name can stand for several packages.
        const bool listed = std::any_of(candidates.begin(), candidates.end(), [&](const QString& n) { return debianNames.contains(n); });
        EXPECT_TRUE(listed) << "the README names " << candidates.join(" or ").toStdString() << ", the licence registry does not";
    }
}

} // namespace
