#pragma once
// The files of one conversation as stored on this device, newest first, under six filters,
// with each file's actions on a secondary click: copy (files), download or show the saved copy,
// and show the message in the chat.
//
//   auto* page = new ConversationFilesPage(scope, chatId, [room](QString id) { room->locate(id); });

#include "app/core/widgets/shared/app_action_sheet.h"
#include "app/features/chat/logic/conversation_tools/conversation_files_rules.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;
class QVBoxLayout;
class AttachmentClipboard;

// One row: the type tile, the name and "kind · size · time".
class ConversationFileRow : public QWidget {
    Q_OBJECT
public:
    ConversationFileRow(ConversationFile file, QString subtitle, std::function<void()> onOpen, std::function<void()> onActions,
                        QWidget* parent = nullptr);
    // A hairline above the row, from the text's edge (every row but the first).
    void setDividerAbove(bool divider) { dividerAbove_ = divider; }
    const ConversationFile& file() const { return file_; }
    QString title() const;
    const QString& subtitle() const { return subtitle_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ConversationFile file_;
    QString subtitle_;
    std::function<void()> onOpen_;
    std::function<void()> onActions_;
    bool hovered_ = false;
    bool dividerAbove_ = false;
};

class ConversationFilesPage : public QWidget {
    Q_OBJECT
public:
    ConversationFilesPage(ProviderContainer& scope, QString chatId, std::function<void(QString messageId)> locate,
                          QWidget* parent = nullptr);
    ~ConversationFilesPage() override;

    DownloadCategory filter() const { return filter_; }
    void setFilter(DownloadCategory filter);
    // The rows of the selected filter's page, in order.
    QList<ConversationFileRow*> rows() const;
    bool showsEmptyState() const;
    bool loading() const { return loading_; }

    // The actions of a row, as its menu lists them.
    QList<AppSheetAction> actionsFor(const ConversationFile& file);
    Task<void> showActions(ConversationFile file);
    Task<void> download(ConversationFile file);
    // To conversations the user picks: the local copy when there is one, else downloaded first.
    void locate(const ConversationFile& file);
    // The saved copy of an earlier download, if any.
    std::optional<QString> downloadedPath(const ConversationFile& file) const;
    QString downloadName(const ConversationFile& file) const;

private:
    void onFiles(const AsyncValue<QList<ConversationFile>>& value);
    void rebuild();
    QWidget* buildFilterPage(DownloadCategory filter);
    void open(const ConversationFile& file);
    Task<void> copyFile(ConversationFile file);
    // Through the target picker: the saved copy or the local file, else the file fetched first.
    Task<void> forwardFile(ConversationFile file);

    ProviderContainer& scope_;
    QString chatId_;
    std::function<void(QString)> locate_;
    DownloadCategory filter_ = DownloadCategory::all;
    QList<ConversationFile> files_;
    bool loading_ = true;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    QPointer<QWidget> currentPage_;
    std::shared_ptr<AttachmentClipboard> clipboard_;
    std::vector<ProviderSubscription> subs_;
};
