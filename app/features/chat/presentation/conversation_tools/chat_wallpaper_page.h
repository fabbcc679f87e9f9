#pragma once
// One conversation's background, shown only on this device: a live preview above the controls
// (choose a picture, what is set now, choose again, remove, colour match). Pictures over the
// size cap or that do not decode are refused with a notice and the background stays.
//
//   pushAsModal(view, new ChatWallpaperPage(scope, chatId), {.title = l.chatWallpaperTitle()});

#include "app/features/chat/logic/wallpaper/chat_wallpaper_notifier.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatSurfacePreview;
class ChatWallpaperCanvas;
class QVBoxLayout;

class ChatWallpaperPage : public QWidget {
    Q_OBJECT
public:
    // Asks for one picture file (starting in `folder`); none when the user cancels.
    using FileChooser = std::function<Task<std::optional<QString>>(QWidget* parent, QString folder)>;

    ChatWallpaperPage(ProviderContainer& scope, QString chatId, QWidget* parent = nullptr);
    ~ChatWallpaperPage() override;

    // Replaces the system file picker (tests).
    void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    bool picking() const { return picking_; }
    ChatSurfacePreview* preview() const { return preview_; }
    ChatWallpaperCanvas* canvas() const { return canvas_; }
    const std::optional<WallpaperEntry>& entry() const { return entry_; }

    void pick();
    void removeWallpaper();
    void setFollow(bool follow);

    // The desktop's file picker limited to JPEG, PNG and WebP.
    static Task<std::optional<QString>> chooseWithDialog(QWidget* parent, QString folder);

protected:
    void changeEvent(QEvent* event) override;

private:
    Task<void> runPick();
    void show(std::optional<WallpaperEntry> entry);
    void rebuildControls();

    ProviderContainer& scope_;
    QString chatId_;
    std::optional<WallpaperEntry> entry_;
    bool picking_ = false;
    FileChooser chooser_;
    ChatSurfacePreview* preview_;
    ChatWallpaperCanvas* canvas_;
    QWidget* controls_ = nullptr;
    QVBoxLayout* layout_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<ProviderSubscription> subs_;
};
