#pragma once
// Sender avatars of a transcript, painted by the kit's avatar: pictures through the application's
// image cache (each address loaded once; changed() asks the view to paint again), the minimal
// style preference and the sampled tones as the avatar widgets watch them.

#include "app/features/chat/presentation/transcript/transcript_row_layout.h"
#include "platform/state/state.h"

#include <QObject>
#include <QSet>

#include <memory>

class NetworkImageCache;

class TranscriptAvatars : public QObject, public TranscriptAvatarSource {
    Q_OBJECT
public:
    TranscriptAvatars(ProviderContainer& scope, std::shared_ptr<NetworkImageCache> cache, QObject* parent = nullptr);

    AvatarPaintState avatarState(const UnifiedAvatarOptions& options, int px) override;

signals:
    void changed();

private:
    ProviderContainer& scope_;
    std::shared_ptr<NetworkImageCache> cache_;
    QSet<QString> loading_; // url + "@" + size
    QSet<QString> failed_;
    ProviderSubscription minimalSub_;
    ProviderSubscription toneSub_;
};
