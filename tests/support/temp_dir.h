#pragma once
// A temporary folder removed with the test; path() and file(name) give absolute paths.

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testsupport {

class TempDir {
public:
    TempDir() { EXPECT_TRUE(dir_.isValid()) << "cannot create a temporary folder"; }
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    std::string fileStd(const QString& name) const { return file(name).toStdString(); }

private:
    QTemporaryDir dir_;
};

} // namespace testsupport
