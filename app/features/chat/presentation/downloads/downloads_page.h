#pragma once
// The downloads page ("/downloads"): every file of the download folder and every download in
// flight, filtered by kind or to the collected stickers; open, forward, reveal, delete and mark
// files, retry or remove failed downloads, open the folder and change it. Showing the page
// clears the rail's unseen mark, and again whenever a download lands while it shows.

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/features/chat/presentation/downloads/downloads_list_model.h"
#include "platform/state/state.h"

#include <QHash>
#include <QListView>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DownloadsFeedView;
class DownloadRowDelegate;
class EmptyState;
class KitTween;
class QStackedLayout;

class DownloadsPageDesktop : public QWidget {
    Q_OBJECT
public:
    // The folder dialog; tests answer it themselves.
    using FolderPicker = std::function<std::optional<QString>(QWidget* parent)>;
    static FolderPicker& folderPicker();

    explicit DownloadsPageDesktop(ProviderContainer& scope, QWidget* parent = nullptr);
    ~DownloadsPageDesktop() override;

    QList<QWidget*> chips() const { return chips_; }
    bool showsFilterBar() const;
    QString emptyText() const;
    QListView* feed() const;
    const DownloadsListModel& rows() const { return *model_; }
    // The shown row of that file, if any.
    std::optional<DownloadRow> rowNamed(const QString& fileName) const;
    // Scrolls the row into view; its rectangle in the feed's viewport (empty when not shown).
    QRect showRow(const QString& fileName);
    // A failed row's text actions, in their order (Retry only with a source address).
    QList<QWidget*> textActions(const QString& fileName) const;
    // Whether the row's thumbnail is decoded and painted instead of the file-type icon.
    bool hasThumbnail(const QString& fileName) const;
    int ringsPlayed(const QString& id) const { return rings_.value(id); }
    // The context menu's entries for a completed row.
    QList<ContextMenuItem> menuFor(const DownloadItem& item);
    QWidget* openFolderButton() const { return openDir_; }
    QWidget* changeFolderButton() const { return changeDir_; }
    void changeDownloadDir();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showList(const std::vector<DownloadItem>& all);
    void syncChips(DownloadCategory filter);
    // Gives the failed rows among these their text actions.
    void syncFailedActions(int first, int last);
    void locateChanged();
    void open(const DownloadItem& item);
    std::optional<double> ringAt(const QString& id) const;

    ProviderContainer& scope_;
    std::vector<ProviderSubscription> subs_;
    QWidget* filterBar_ = nullptr;
    QList<QWidget*> chips_;
    DownloadsListModel* model_ = nullptr;
    DownloadsFeedView* feed_ = nullptr;
    DownloadRowDelegate* delegate_ = nullptr;
    QStackedLayout* body_ = nullptr;
    EmptyState* empty_ = nullptr;
    QString emptyText_;
    QWidget* openDir_ = nullptr;
    QWidget* changeDir_ = nullptr;
    QHash<QString, std::shared_ptr<KitTween>> ringTweens_;
    QHash<QString, int> rings_;
    bool firstFrameSeen_ = false;
};

// The choice dialog offering a saved image as a sticker: "add" accepts, "never" stops the
// offers for good, closing it otherwise dismisses.
Task<void> showStickerSuggestionPrompt(QWidget* context, std::function<void()> accept, std::function<void()> dismiss,
                                       std::function<void()> never);
// Shows the prompt on the current screen whenever a suggestion is published.
ProviderSubscription installStickerSuggestionPrompt(ProviderContainer& scope, std::function<QWidget*()> currentScreen);
