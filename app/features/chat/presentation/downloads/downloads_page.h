#pragma once
// The downloads page ("/downloads"): every file of the download folder and every download in
// flight, filtered by kind or to the collected stickers; open, forward, reveal, delete and mark
// files, retry or remove failed downloads, open the folder and change it. Showing the page
// clears the rail's unseen mark, and again whenever a download lands while it shows.

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "platform/state/state.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class LocateRingController;
class QVBoxLayout;

// One entry: a downloading, completed or failed card.
class DownloadCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> open;
        std::function<void(QPoint global)> menu;
        std::function<void()> retry;
        std::function<void()> remove;
    };
    DownloadCard(DownloadItem item, bool sticker, Actions actions, QWidget* parent = nullptr);
    const DownloadItem& item() const { return item_; }
    bool sticker() const { return sticker_; }
    bool hasThumbnail() const { return !thumb_.isNull(); }
    // The failed card's text actions, in their order (Retry only with a source address).
    QList<QWidget*> textActions() const { return textActions_; }
    QString metaText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DownloadItem item_;
    bool sticker_;
    Actions actions_;
    QImage thumb_;
    bool hovered_ = false;
    QList<QWidget*> textActions_;
    QWidget* bar_ = nullptr;
};

class DownloadsPageDesktop : public QWidget {
    Q_OBJECT
public:
    // The folder dialog; tests answer it themselves.
    using FolderPicker = std::function<std::optional<QString>(QWidget* parent)>;
    static FolderPicker& folderPicker();

    explicit DownloadsPageDesktop(ProviderContainer& scope, QWidget* parent = nullptr);

    QList<QWidget*> chips() const { return chips_; }
    bool showsFilterBar() const;
    QString emptyText() const;
    QList<DownloadCard*> cards() const;
    DownloadCard* cardNamed(const QString& fileName) const;
    int ringsPlayed(const QString& id) const { return rings_.value(id); }
    // The context menu's entries for a completed card.
    QList<ContextMenuItem> menuFor(const DownloadItem& item);
    QWidget* openFolderButton() const { return openDir_; }
    QWidget* changeFolderButton() const { return changeDir_; }
    void changeDownloadDir();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void locateChanged();
    void open(const DownloadItem& item);

    ProviderContainer& scope_;
    std::vector<ProviderSubscription> subs_;
    QWidget* filterBar_ = nullptr;
    QList<QWidget*> chips_;
    QVBoxLayout* feed_ = nullptr;
    QWidget* feedHost_ = nullptr;
    QWidget* empty_ = nullptr;
    QString emptyText_;
    QWidget* openDir_ = nullptr;
    QWidget* changeDir_ = nullptr;
    QHash<QString, QPointer<LocateRingController>> ringControllers_;
    QHash<QString, int> rings_;
    bool firstFrameSeen_ = false;
};

// The choice dialog offering a saved image as a sticker: "add" accepts, "never" stops the
// offers for good, closing it otherwise dismisses.
Task<void> showStickerSuggestionPrompt(QWidget* context, std::function<void()> accept, std::function<void()> dismiss,
                                       std::function<void()> never);
// Shows the prompt on the current screen whenever a suggestion is published.
ProviderSubscription installStickerSuggestionPrompt(ProviderContainer& scope, std::function<QWidget*()> currentScreen);
