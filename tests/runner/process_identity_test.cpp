/*
 * Checks that applyProcessIdentity() gives the Qt application the version compiled into the build
 * and its fixed name.
 */
#include "runner/start/process_identity.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(ProcessIdentityTest, TheApplicationCarriesTheProjectVersionOfTheBuild)
{
    const QString name = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    applyProcessIdentity();
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral(HALVORN_PROJECT_VERSION));
    EXPECT_FALSE(QCoreApplication::applicationVersion().isEmpty());
    EXPECT_EQ(QCoreApplication::applicationName(), "Halvorn");
    // EXPECT failures don't abort the test, so the saved identity is put back even when one fails.
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(version);
}
