#pragma once
// The page that restores chats from an archive file: pick a file, see whether it can be
// restored (whose archive, which format, which chats), choose the chats, follow the restore.
// A cancelled or failed restore returns to the same file, preview and selection.
//
//   openArchiveImportPage(scope, this);   // resets the task, opens the sheet

#include "app/features/chat_archive/logic/chat_archive_controller.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppButton;
class ArchiveCallout;
class ArchiveDoneHeader;
class ArchiveFileChip;
class ArchivePickList;
class ArchiveProgressBlock;
class QLabel;
class QVBoxLayout;

// Asks for one ".zip" file starting in the folder given; empty when none was chosen. A file
// dialog unless a test puts another in.
std::function<QString(QWidget* parent, const QString& startFolder)>& archiveFilePicker();

// "Exported 2026-03-12 09:05" in local time.
QString archiveExportedAtText(int64_t exportedAtMs);

class ArchiveImportDesktop : public QWidget {
    Q_OBJECT
public:
    enum class View { choosing, running, done };

    explicit ArchiveImportDesktop(ProviderContainer& scope, QWidget* parent = nullptr);
    ~ArchiveImportDesktop() override;

    View view() const { return view_; }
    const QString& path() const { return path_; }
    bool previewing() const { return previewing_; }
    const std::optional<ArchivePreview>& preview() const { return preview_; }
    const QSet<QString>& selected() const { return selected_; }
    QLabel* hint() const { return hint_; }
    ArchiveFileChip* fileChip() const { return fileChip_; }
    ArchiveCallout* blockedNotice() const { return blocked_; }
    ArchivePickList* pickList() const { return pickList_; }
    QString summary() const;
    AppButton* primaryButton() const { return primary_; }
    ArchiveProgressBlock* progressBlock() const { return progress_; }
    ArchiveDoneHeader* doneHeader() const { return doneHeader_; }
    // The lines under the finished restore's counts (messages left alone, attachments left out).
    QLabel* doneNotes() const { return doneNotes_; }

    // Opens the file picker, then previews the chosen file.
    void pick();

private:
    void rebuild();
    void buildChoosing(QVBoxLayout* body);
    void buildRunning(QVBoxLayout* body);
    void buildDone(QVBoxLayout* body);
    void updateRunning(const ArchiveTaskState& state);
    void updateFooter();
    void restore();

    ProviderContainer& scope_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QString path_;
    std::optional<ArchivePreview> preview_;
    bool previewing_ = false;
    QSet<QString> selected_;
    View view_ = View::choosing;
    ProviderSubscription taskSub_;
    QWidget* content_ = nullptr;
    QLabel* hint_ = nullptr;
    ArchiveFileChip* fileChip_ = nullptr;
    ArchiveCallout* blocked_ = nullptr;
    ArchivePickList* pickList_ = nullptr;
    QLabel* summary_ = nullptr;
    AppButton* primary_ = nullptr;
    ArchiveProgressBlock* progress_ = nullptr;
    ArchiveDoneHeader* doneHeader_ = nullptr;
    QLabel* doneNotes_ = nullptr;
};

// Resets the restore task and opens the page over context as a sheet titled "Restore from archive".
void openArchiveImportPage(ProviderContainer& scope, QWidget* context);
