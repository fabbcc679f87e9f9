/*
 * Draws the seconds of a running recording and keeps them current. The constructor builds the face
 * and the avatar, then calls tick() and starts a one-second timer that calls it again. tick()
 * works out the seconds and asks the face to repaint, and the face reads them back from its owner
 * while painting, so the bubble holds the single copy of the number.
 */
#include "app/features/chat/presentation/media/pending_voice_bubble.h"

#include "app/core/providers/user_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/logic/composer/voice_recorder.h"
#include "app/features/chat/presentation/media/media_block_layout.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

class PendingVoiceFace : public QWidget {
public:
    PendingVoiceFace(const PendingVoiceBubble& owner, QWidget* parent) : QWidget(parent), owner_(owner)
    {
        setObjectName(QStringLiteral("pending-voice-face"));
        setFixedSize(voiceBubbleSize());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintVoiceBubbleFace(p, rect(), AppPaletteContext::palette(this), true, VoiceBubbleControl::play, 0, owner_.secondsText());
    }

private:
    const PendingVoiceBubble& owner_;
};

UnifiedAvatarOptions pendingVoiceAvatar(const QString& userId, const ProfileDisplay& record)
{
    return UnifiedAvatarOptions{.name = record.name.trimmed(), .agent = record.isAgent, .size = PendingVoiceBubble::kAvatarSize,
                                .avatarUrl = record.avatarUrl, .toneKey = userId, .ring = true};
}

} // namespace

PendingVoiceBubble::PendingVoiceBubble(ProviderContainer& scope, int64_t startedAtMs, bool /*cancelPending*/, QString userId, QWidget* parent)
    : QWidget(parent), startedAtMs_(startedAtMs)
{
    setObjectName(QStringLiteral("pending-voice-bubble"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // It continues the transcript, so it stands on the transcript's canvas.
    setAttribute(Qt::WA_StyledBackground);
    // The selector names this object, so the background does not spread to the face and avatar
    // inside it.
    setStyleSheet(QStringLiteral("#pending-voice-bubble { background: %1; }").arg(AppPaletteContext::palette(this).chatCanvas().name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 16, 4);
    row->setSpacing(8);
    row->addStretch(1);
    face_ = new PendingVoiceFace(*this, this);
    row->addWidget(face_);
    avatar_ = new UnifiedAvatar(scope, pendingVoiceAvatar(userId, scope.read(profileDisplayProvider(userId))), this);
    avatar_->setFixedSize(kAvatarSize, kAvatarSize);
    row->addWidget(avatar_);
    // Subscribed after avatar_ exists because the callback writes to it; a changed name or picture
    // then shows during the recording.
    profileSub_ = scope.listen(profileDisplayProvider(userId), [this, userId](const ProfileDisplay& record) {
        avatar_->setOptions(pendingVoiceAvatar(userId, record));
    });
    // Sets the right seconds before the first timer shot, which comes a second later; it needs
    // face_ to be built.
    tick();
    ticker_ = Clock::current().periodic(1000, [this] { tick(); });
}

QString PendingVoiceBubble::secondsText() const
{
    return QString::number(seconds_) + QStringLiteral("″");
}

QRect PendingVoiceBubble::faceRect() const
{
    return face_->geometry();
}

void PendingVoiceBubble::tick()
{
    // Recomputed from the start time instead of counted up, so a late or missed tick leaves no
    // lasting error.
    seconds_ = VoiceRecorderState::pendingSeconds(startedAtMs_, Clock::current().nowMs());
    face_->update();
}
