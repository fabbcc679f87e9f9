#pragma once
// Dropped folders turned into archives by the zip writer and staged as attachments: one chat's
// batches one after another, different chats side by side, each folder with its own cancel
// token, refusals of folders over 1 GiB or archives over 100 MiB, and unreadable entries
// skipped and counted.
//
//   co_await zipAndStageFolders(scope, chatId, {"/home/ann/photos"}, host);

#include "app/core/zip/zip_writer.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ProviderContainer;

// What a batch tells the chat room, which shows it while it is mounted.
struct ZipNotice {
    enum class Kind { capReached, empty, resultTooLarge, tooLarge, failed, skipped };
    Kind kind;
    QString label;    // the folder
    QString sizeText; // the limit, for the two size refusals ("100.0 MB", "1.0 GB")
    int count = 0;    // skipped entries
};
struct ZipBatchHost {
    std::function<bool()> mounted;             // whether the chat room that started it is still there
    std::function<void(const ZipNotice&)> notify;
    QString tempDir;                           // empty: the system's
};

Task<void> zipAndStageFolders(ProviderContainer& container, QString chatId, QStringList folders, ZipBatchHost host);
