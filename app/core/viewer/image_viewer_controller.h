#pragma once
// The app's side of the runner's image viewer: sends "open" and "close" on its channel and
// answers the runner's "onAction" calls: stepping through the collection of the screen that
// opened it (neighbours fetched ahead), download, forward, opening with the system and scanning
// for a QR code. One per main window, created on the first open; without a runner every call
// is left out quietly.
//
//   ImageViewerController* viewer = imageViewerFor(view, scope);
//   fireAndForget("viewer.open", viewer->open(view, item, collection));

#include "app/core/files/viewer_collection.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BinaryMessenger;
class ProviderContainer;

struct ImageViewerOptions {
    // The picture at a resolved address as a local file; throws when it cannot be fetched.
    std::function<Task<QString>(QString url, std::optional<QString> fileName)> fetchLocal;
    // Starts fetching a neighbour nobody waits for.
    std::function<void(QString url, std::optional<QString> fileName)> prefetch;
    // Saves the address into the download folder and returns the path; throws on failure.
    std::function<Task<QString>(QString url, QString fileName)> download;
    // Lets the user pick targets for a local file and sends it.
    std::function<void(QWidget* root, QString path)> forward;
    // Whether a picture's local path may be forwarded as it is (it lies in the program's own
    // folders); else its remote copy is. None: every path may.
    std::function<bool(const QString& path)> ownFile;
    // Opens a local file with the desktop, telling the user on `root` when it does not.
    std::function<void(QWidget* root, const QString& path)> openWithSystem;
    // Scans the picture for a QR code and reacts on the main window.
    std::function<void(QWidget* root, std::optional<QString> localPath, QString remoteUrl)> scanQr;
    // The runner's end of the channels (null: the one the runner handed over at start).
    BinaryMessenger* messenger = nullptr;
};

class ImageViewerController : public QObject {
    Q_OBJECT
public:
    explicit ImageViewerController(ImageViewerOptions options, QObject* parent = nullptr);
    ~ImageViewerController() override;

    // Resets the navigator to the collection (none: the one picture alone) and shows content.
    Task<void> open(QWidget* root, ViewerContent content, std::optional<ViewerCollection> collection);
    // A recalled message: its pictures leave the collection; the window closes when it showed one.
    void removeMessage(const QString& messageId);

    // Recalled messages from then on leave the viewer (the handle keeps the watch).
    void watchRecalls(std::shared_ptr<void> watch) { recallWatch_ = std::move(watch); }

    const DesktopImageNavigator& navigator() const { return navigator_; }

    // The runner's "onAction" calls (a map with "action" and its keys).
    void handleAction(const QVariant& arguments);

signals:
    // After each "open" has been answered (tests and hosts follow the viewer by it).
    void shown(const QString& title);

private:
    Task<void> show(ViewerContent content);
    Task<void> send(QString method, QVariant arguments);
    void navigate(int delta);
    void act(const QString& action, const QString& remoteUrl, const QString& localPath, const QString& fileName);
    Task<void> download(QString remoteUrl, QString name);
    Task<void> forward(ViewerContent content);
    Task<void> openInSystem(ViewerContent content);
    bool dark() const;

    ImageViewerOptions options_;
    DesktopImageNavigator navigator_;
    QPointer<QWidget> root_;
    BinaryMessenger* messenger_;
    std::optional<ViewerContent> shown_; // what the viewer shows, until a "close"
    int opens_ = 0; // a newer open wins over an older one still fetching
    std::shared_ptr<void> recallWatch_;
};

// The viewer of the context's main window, made over the scope's caches on first use.
ImageViewerController* imageViewerFor(QWidget* context, ProviderContainer& scope);

// Opens a content item the way the desktop does: an image in the viewer (stepping through the
// collection, none for the image alone), anything else with the desktop's handler after it has
// been fetched into the opened-file cache. A second open of an address still being fetched does
// nothing; failures end in a notice on the context.
Task<void> openFileViewer(QPointer<QWidget> context, ProviderContainer& scope, ViewerContent content,
                          std::optional<ViewerCollection> collection = std::nullopt);
