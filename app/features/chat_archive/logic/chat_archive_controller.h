#pragma once
// The two application-wide archive tasks: exporting chats into a zip that lands in the
// downloads folder, and restoring chats from one. Each outlives its page, publishes its state,
// can be cancelled, and at most one sync-like task runs at a time.
//
//   scope.read(chatArchiveExportControllerProvider.notifier)->start(sources, offered);
//   ArchiveTaskState s = scope.read(chatArchiveImportControllerProvider);

#include "app/core/zip/zip_cancel_token.h"
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/logic/archive_exporter.h"
#include "app/features/chat_archive/logic/archive_importer.h"
#include "app/l10n/app_localizations.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif
#include "platform/time/clock.h"

#include <optional>

enum class ArchiveTaskPhase { idle, running, done, cancelled, error };

struct ArchiveTaskState {
    ArchiveTaskPhase phase = ArchiveTaskPhase::idle;
    int64_t done = 0;
    int64_t total = 0;
    QString currentTitle;
    std::optional<ArchiveExportPhase> exportPhase;
    std::optional<double> fraction;
    std::optional<ArchiveExportOutcome> exportOutcome;
    std::optional<ArchiveImportOutcome> importOutcome;
    std::optional<QString> landedPath;
    bool activityHidden = false;
    std::optional<QString> errorMessage;

    // Absent fields keep their value, except errorMessage, which is always replaced.
    struct Changes {
        std::optional<ArchiveTaskPhase> phase;
        std::optional<int64_t> done;
        std::optional<int64_t> total;
        std::optional<QString> currentTitle;
        std::optional<ArchiveExportPhase> exportPhase;
        std::optional<double> fraction;
        std::optional<ArchiveExportOutcome> exportOutcome;
        std::optional<ArchiveImportOutcome> importOutcome;
        std::optional<QString> landedPath;
        std::optional<bool> activityHidden;
        std::optional<QString> errorMessage;
    };
    ArchiveTaskState copyWith(Changes c) const;
    // fraction when set, else done/total within 0..1 when total > 0, else none.
    std::optional<double> progress() const;
    static ArchiveTaskState idle() { return {}; }
    static ArchiveTaskState cancelled() { return {.phase = ArchiveTaskPhase::cancelled}; }
    bool operator==(const ArchiveTaskState& o) const;
};

inline constexpr int64_t kArchiveActivityFadeMs = 1800;

class ChatArchiveTaskController : public StateNotifier<ArchiveTaskState> {
public:
    ChatArchiveTaskController() : StateNotifier(ArchiveTaskState::idle()) {}
    void cancel();
    // Back to idle unless running.
    void reset();

protected:
    void dispose() override;
    bool busy() const; // this task running, the other one running, or a history sync busy
    void scheduleActivityFadeOut();
    void fail(const std::exception& e);
    QString tempFolder() const;

    std::shared_ptr<ZipCancelToken> token_;
    TimerHandle fade_;
};

class ChatArchiveExportController : public ChatArchiveTaskController {
public:
    Task<void> start(std::vector<ArchiveChatSource> sources, int offered);
};

class ChatArchiveImportController : public ChatArchiveTaskController {
public:
    Task<void> start(QSet<QString> selected, std::vector<ArchiveConversationEntry> entries, QString archivePath);
};

extern const NotifierProvider<ChatArchiveExportController> chatArchiveExportControllerProvider;
extern const NotifierProvider<ChatArchiveImportController> chatArchiveImportControllerProvider;
// The signed-in user's id, empty when signed out.
extern const Provider<QString> archiveOwnerUserIdProvider;
// Whether a history transfer is waiting or running; bound by the history-sync feature.
extern const Provider<bool> archiveHistorySyncBusyProvider;
// The program's data and cache folders, where an export may read attachments (the downloads
// folder besides).
// Where the tasks put their working folders; empty: the system's temporary folder.
extern const Provider<QString> archiveTempFolderProvider;
extern const FutureProvider<std::vector<ArchivableChat>> archivableConversationsProvider;

// The export source of a listed conversation: "Chat history with <title>" as its document,
// written as the merged-forward record; the signed-in user's id and nickname name their messages.
ArchiveChatSource buildArchiveChatSource(const ArchivableChat& chat, const AppLocalizations& l10n, ProviderContainer& scope);
ArchiveChatSource archiveChatSourceFor(const ArchivableChat& chat, const AppLocalizations& l10n, const QString& ownId,
                                       const QString& ownName);
