#pragma once
// A stand-in "xdg-open" first on this process's PATH that writes down, one per line, what the
// desktop is asked to open; for tests of links that leave the program.
//
//   testsupport::StandInOpener opener(dir.file("bin"));
//   ... a click opens a link ...
//   EXPECT_EQ(opener.opened(), QStringList{"https://example.test/x"});

#include <QString>
#include <QStringList>

namespace testsupport {

class StandInOpener {
public:
    // Writes the script into folder (made when missing) and puts folder first on PATH.
    explicit StandInOpener(const QString& folder);

    bool installed() const { return installed_; }
    // What it was handed so far, in order.
    QStringList opened() const;

private:
    QString record_;
    bool installed_ = false;
};

} // namespace testsupport
