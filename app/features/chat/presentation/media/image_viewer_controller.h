#pragma once
// Opens pictures in the image viewer window and answers what the user does there: stepping
// through the collection of the screen that opened it (neighbours fetched ahead), download,
// forward and opening with the system. One per main window, created on the first open.
//
//   ImageViewerController* viewer = imageViewerFor(view, scope);
//   fireAndForget("viewer.open", viewer->open(view, item, collection));

#include "app/features/chat/logic/attachments/viewer_collection.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ImageViewerWindow;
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
    std::function<bool(const QString& path)> openWithSystem;
    // Scans the picture for a QR code and reacts on the main window.
    std::function<void(QWidget* root, std::optional<QString> localPath, QString remoteUrl)> scanQr;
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
    ImageViewerWindow* window();

signals:
    // After each open has been handed to the window (tests and hosts follow the viewer by it).
    void shown(const QString& title);

private:
    Task<void> show(ViewerContent content);
    void navigate(int delta);
    void act(const QString& action, const QString& remoteUrl, const QString& localPath, const QString& fileName);
    Task<void> download(QString remoteUrl, QString name);
    Task<void> forward(ViewerContent content);
    Task<void> openInSystem(ViewerContent content);
    bool dark() const;

    ImageViewerOptions options_;
    DesktopImageNavigator navigator_;
    QPointer<QWidget> root_;
    std::unique_ptr<ImageViewerWindow> window_;
    int opens_ = 0; // a newer open wins over an older one still fetching
    std::shared_ptr<void> recallWatch_;
};

// The viewer of the context's main window, made over the scope's caches on first use.
ImageViewerController* imageViewerFor(QWidget* context, ProviderContainer& scope);
