/*
 * Copies a batch with newly uploaded media filled in, replacing items instead of changing shared
 * ones; surplus slots are ignored.
 */
#include "app/features/chat/logic/outbound/outbound_draft.h"

std::shared_ptr<const OutboundAttachments> OutboundAttachments::withUploaded(const UploadSlots& uploaded) const
{
    auto next = std::make_shared<OutboundAttachments>(*this);
    for (size_t i = 0; i < uploaded.size() && i < next->items.size(); ++i) {
        if (uploaded[i]) next->items[i] = next->items[i]->withUploadedMedia(*uploaded[i]);
    }
    return next;
}
