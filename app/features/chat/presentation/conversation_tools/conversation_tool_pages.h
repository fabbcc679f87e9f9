#pragma once
// The sheets the launcher opens for a conversation's own tools: its files and its background.
// Each completes when its sheet has closed.

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

Task<void> openConversationFilesSheet(ProviderContainer& scope, QPointer<QWidget> view, QString chatId,
                                      std::function<void(QString messageId)> locate);
Task<void> openChatWallpaperSheet(ProviderContainer& scope, QPointer<QWidget> view, QString chatId);
