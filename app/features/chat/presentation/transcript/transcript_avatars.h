#pragma once
// Sender avatars of a transcript, painted by the kit's avatar: pictures through the application's
// image cache (each address loaded once; changed() asks the view to paint again), the minimal
// style preference and the sampled tones as the avatar widgets watch them.

#include "app/core/image/painted_image_loads.h"
#include "app/features/chat/presentation/transcript/transcript_row_layout.h"
#include "platform/state/state.h"

#include <QObject>

#include <memory>

class TranscriptAvatars : public QObject, public TranscriptAvatarSource {
    Q_OBJECT
public:
    TranscriptAvatars(ProviderContainer& scope, std::shared_ptr<NetworkImageCache> cache, QObject* parent = nullptr);

    AvatarPaintState avatarState(const UnifiedAvatarOptions& options, int px) override;

signals:
    void changed();

private:
    ProviderContainer& scope_;
    PaintedImageLoads loads_; // a broken picture stays the monogram
    ProviderSubscription minimalSub_;
    ProviderSubscription toneSub_;
};
