#pragma once
// The pictures pasted into composers, written into this process's own folder of the temporary
// folder. Each goes once nothing needs it: not staged, no send reading it, and no message of its
// conversation still sending or failed that shows it (a resend shows and names it again); while
// one does, it is claimed (TempWorkClaims), so a clean-up of the cache leaves it. What is left
// goes at a clean exit (installAttachmentTempCleanup).
//
//   std::optional<QString> path = scope.read(pastedFilesProvider)->write(chatId, bytes, "png", nowMs);
//   ...                                       // staged, sent
//   scope.read(pastedFilesProvider)->settle(); // after a send let go of its files

#include "app/core/downloads/temp_work_claims.h"
#include "platform/state/state.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

class PastedFiles {
public:
    PastedFiles(ProviderContainer& scope, QString folder);

    // Writes the picture as paste-<ms>.<ext> (a later ms when that name is taken); none when it
    // cannot be written.
    std::optional<QString> write(const QString& chatId, const QByteArray& bytes, const QString& ext, int64_t nowMs);
    // Removes each pasted file nothing needs any more.
    void settle();
    // The files written and not yet removed.
    QStringList held() const;

private:
    struct Watch {
        ProviderSubscription staged;
        ProviderSubscription messages;
    };
    // A message of the conversation still sending or failed shows it.
    bool shown(const QString& path, const QString& chatId);
    void watch(const QString& chatId);

    ProviderContainer& scope_;
    QString folder_;
    std::map<QString, QString> chatOf_; // path -> conversation
    std::map<QString, Watch> watches_;  // conversations that have pasted files
    std::map<QString, TempWorkClaim> shown_;
    bool settling_ = false;
};

extern const Provider<std::shared_ptr<PastedFiles>> pastedFilesProvider;
