#include "app/root/moment_media_binding.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/files/viewer_ports.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "app/features/moments/logic/moment_media_ports.h"
#include "platform/async/fire_and_forget.h"

#include <QWidget>

#include <stdexcept>

ProviderOverride momentMediaPortsBinding()
{
    return momentMediaPortsProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        MomentMediaPorts ports;
        // A file opens with the desktop's handler through the same viewer.
        ports.open = [scope](QPointer<QWidget> context, std::vector<ViewerContent> collection, int index) {
            if (!context || index < 0 || index >= static_cast<int>(collection.size())) return;
            const ViewerContent shown = collection.at(index);
            std::optional<ViewerCollection> images;
            if (shown.type == ViewerContentType::image) images = ViewerCollection{std::move(collection), index};
            fireAndForget("moments.viewer", openFileViewer(context, *scope, shown, std::move(images)));
        };
        ports.download = [scope](QString url, QString fileName) -> Task<QString> {
            std::shared_ptr<DownloadsNotifier> downloads = scope->read(downloadsProvider.notifier);
            co_return co_await downloads->download(std::move(url), std::move(fileName));
        };
        // The same target picker as the image viewer's Forward.
        ports.forward = [scope](QPointer<QWidget> context, QString path) {
            if (!context) return;
            if (const ViewerFileForward& forward = scope->read(viewerFileForwardProvider)) forward(context, std::move(path));
        };
        return ports;
    });
}
