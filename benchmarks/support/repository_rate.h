#pragma once
// The baseline the message-path benchmarks compare against: messages stored one by one through
// the message repository alone, in a fresh database of the folder given.
//
//   double mps = benchsupport::repositoryMessagesPerSecond(dir, n, [](int i) { return messageFor(i); });

#include "app/core/db/app_database.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "benchmarks/support/bench_loop.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

namespace benchsupport {

inline Task<void> storeThroughRepository(ChatMessageRepository& repository, int count,
                                         const std::function<Message(int)>& message)
{
    for (int i = 1; i <= count; ++i) co_await repository.upsertFinalized(message(i));
}

// Messages per second for message(1) … message(count); building each message is timed too.
inline double repositoryMessagesPerSecond(const QString& dir, int count, const std::function<Message(int)>& message)
{
    auto db = AppDatabase::inDirectory([dir]() -> Task<QString> { co_return dir; });
    wait(db->select("SELECT 1"));
    ChatMessageRepository repository(*db);
    QElapsedTimer timer;
    timer.start();
    wait(storeThroughRepository(repository, count, message));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    wait(db->close());
    return count / seconds;
}

} // namespace benchsupport
