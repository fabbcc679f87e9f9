#pragma once
// A real per-user database file in a temporary folder, and messages to store in it.

#include "app/core/db/app_database.h"
#include "app/core/models/message.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <memory>

namespace chattest {

class ChatDbTest : public ::testing::Test {
protected:
    ChatDbTest() : db(AppDatabase::forUser(QStringLiteral("me"), dir.path())) {}
    ~ChatDbTest() override { testsupport::runTask(db->close()); }

    testsupport::TempDir dir;
    std::unique_ptr<AppDatabase> db;
};

// A stored text message of another user.
Message textMessage(QString id, QString chatId, int64_t emittedAt, QString text = QStringLiteral("hello"),
                    QString senderId = QStringLiteral("peer"));

} // namespace chattest
