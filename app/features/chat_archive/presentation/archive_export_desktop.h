#pragma once
// The page that exports chats to an archive: a searchable pick of the conversations with stored
// messages, then the running export (which goes on when the page closes), then where the
// archive landed. It follows the export task; closing it never stops the task.
//
//   openArchiveExportPage(scope, this, chatId);   // resets the task, opens the sheet

#include "app/features/chat_archive/logic/chat_archive_controller.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class AppButton;
class ArchiveDoneHeader;
class ArchiveFileChip;
class ArchiveMediaExpiredNotice;
class ArchivePickList;
class ArchiveProgressBlock;
class QLabel;
class QVBoxLayout;

// Shows the saved archive selected in the file manager; the file manager's D-Bus interface
// unless a test puts another in.
std::function<bool(const QString& path)>& archiveFileRevealer();

class ArchiveExportDesktop : public QWidget {
    Q_OBJECT
public:
    enum class View { picker, running, done };

    ArchiveExportDesktop(ProviderContainer& scope, std::optional<QString> initialChatId, QWidget* parent = nullptr);

    View view() const { return view_; }
    // The picker's list, none while the list loads, failed or is empty.
    ArchivePickList* pickList() const { return pickList_; }
    // The centred text of the body when no list shows (empty state, error), else empty.
    QString bodyNotice() const;
    QString summary() const;
    AppButton* primaryButton() const { return primary_; }
    AppButton* secondaryButton() const { return secondary_; }
    AppButton* retryButton() const;
    ArchiveProgressBlock* progressBlock() const { return progress_; }
    ArchiveDoneHeader* doneHeader() const { return doneHeader_; }
    ArchiveFileChip* fileChip() const { return fileChip_; }
    ArchiveMediaExpiredNotice* expiredNotice() const { return expired_; }

private:
    void rebuild();
    void buildPicker(QVBoxLayout* body);
    void buildRunning(QVBoxLayout* body);
    void buildDone(QVBoxLayout* body);
    void updateRunning(const ArchiveTaskState& state);
    void updateFooter();
    void exportSelected();
    void viewInDownloads();

    ProviderContainer& scope_;
    std::optional<QString> initialChatId_;
    QSet<QString> selected_;
    bool seeded_ = false;
    // The list the picker shows, none while it loads or failed.
    std::optional<std::vector<ArchivableChat>> shownChats_;
    View view_ = View::picker;
    ProviderSubscription taskSub_;
    ProviderSubscription listSub_;
    QWidget* content_ = nullptr;
    ArchivePickList* pickList_ = nullptr;
    QLabel* summary_ = nullptr;
    AppButton* primary_ = nullptr;
    AppButton* secondary_ = nullptr;
    QWidget* notice_ = nullptr;
    ArchiveProgressBlock* progress_ = nullptr;
    ArchiveDoneHeader* doneHeader_ = nullptr;
    ArchiveFileChip* fileChip_ = nullptr;
    ArchiveMediaExpiredNotice* expired_ = nullptr;
};

// The export page's kind of the task's phase.
ArchiveExportDesktop::View archiveExportViewFor(ArchiveTaskPhase phase);
// The title of the running view: the phase's label ("Collecting messages" before any is known).
QString archivePhaseLabel(std::optional<ArchiveExportPhase> phase);
// Resets the export task and opens the page over context as a sheet titled "Export chats".
void openArchiveExportPage(ProviderContainer& scope, QWidget* context, std::optional<QString> initialChatId);
