#pragma once
// A runtime folder (XDG_RUNTIME_DIR) for a started program, mode 0700 as that folder must be.
// Kept short, directly in the temporary folder: the sockets a program opens there (its single
// instance) must fit the 107 bytes of a Unix socket's path.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testsupport {

class RuntimeDir {
public:
    RuntimeDir() : dir_(QDir::temp().filePath(QStringLiteral("run-XXXXXX")))
    {
        EXPECT_TRUE(dir_.isValid()) << "cannot create a runtime folder";
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

} // namespace testsupport
