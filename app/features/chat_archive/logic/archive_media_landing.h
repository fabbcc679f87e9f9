#pragma once
// Where a restore's media land: a folder (the download folder), each under a name not taken
// there, never replacing a file. The folder's names are read once for the whole restore, and a
// medium is linked in where the volume allows it, so its bytes are written once, by the unpacking;
// elsewhere it is copied. Neither is flushed file by file, as no unpacked file is.
//
//   ArchiveMediaLanding landing(downloads->folder());
//   std::optional<QString> path = landing.place(extractedFile, "photo.jpg");

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class ArchiveMediaLanding {
public:
    // An empty folder places nothing.
    explicit ArchiveMediaLanding(QString folder);

    // The landed path, or none when the file could not be placed. A file landed once already is
    // copied the next time: every landed name is a file of its own.
    std::optional<QString> place(const QString& file, const QString& fileName);
    const QStringList& placed() const { return placed_; }

private:
    QString freeName(const QString& name);

    QString folder_;
    QSet<QString> taken_;
    QHash<QString, int> nextCount_; // a taken name -> the count its free name was last found at
    QStringList placed_;
};
