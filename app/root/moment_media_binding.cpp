/*
 * Binds the moments card's open port to the shared file viewer, passing the whole collection along
 * when the chosen entry is an image.
 */
#include "app/root/moment_media_binding.h"

#include "app/core/viewer/image_viewer_controller.h"
#include "app/features/moments/logic/moment_media_ports.h"
#include "platform/async/fire_and_forget.h"

#include <QWidget>

ProviderOverride momentMediaPortsBinding()
{
    return momentMediaPortsProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        MomentMediaPorts ports;
        // A file opens with the desktop's handler through the same viewer.
        ports.open = [scope](QPointer<QWidget> context, std::vector<ViewerContent> collection, int index) {
            // A context widget that is gone or an index outside the collection makes the call do
            // nothing.
            if (!context || index < 0 || index >= static_cast<int>(collection.size())) return;
            // Must be a copy, since the collection is moved from below. The collection moves over
            // unfiltered, so index still points at the same entry.
            const ViewerContent shown = collection.at(index);
            std::optional<ViewerCollection> images;
            if (shown.type == ViewerContentType::image) images = ViewerCollection{std::move(collection), index};
            fireAndForget("moments.viewer", openFileViewer(context, *scope, shown, std::move(images)));
        };
        return ports;
    });
}
