#pragma once
// The small card beside a clicked avatar: who that is (avatar, name, agent badge, tagline) and
// one main action, starting a chat or opening the full profile. It floats over the window at
// the click, kept inside the window, fades in, and closes on Escape or a click outside it.
//
//   co_await showAvatarPopover(scope, this, event->globalPosition().toPoint(), senderId, AvatarPopoverCta::viewProfile);

#include "app/features/profile/logic/profile_rules.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class ModalRoute;
class QGraphicsOpacityEffect;
class QVBoxLayout;
class KitTween;

// Completes when the card has closed; an empty author id shows nothing.
Task<void> showAvatarPopover(ProviderContainer& scope, QWidget* context, QPoint anchorGlobal, QString authorId,
                             AvatarPopoverCta cta = AvatarPopoverCta::sendMessage);

class AvatarCard : public QWidget {
    Q_OBJECT
public:
    AvatarCard(ProviderContainer& scope, QString authorId, AvatarPopoverCta cta, QWidget* parent = nullptr);
    ~AvatarCard() override;

    const QString& authorId() const { return authorId_; }
    // Asked to close the popover (after a started chat, before the profile opens).
    std::function<void()> onClose;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    QWidget* buildContent(const UserProfile& profile);
    Task<void> startChat(UserProfile profile);
    void viewProfile();

    ProviderContainer& scope_;
    QString authorId_;
    AvatarPopoverCta cta_;
    QVBoxLayout* column_;
    QPointer<QWidget> view_;
    std::vector<ProviderSubscription> subs_;
};

// The transparent layer over the whole window that holds the card where the click was.
class AvatarPopoverShell : public QWidget {
    Q_OBJECT
public:
    AvatarPopoverShell(QPoint anchorGlobal, AvatarCard* card, QWidget* parent = nullptr);
    ~AvatarPopoverShell() override;

    AvatarCard* card() const { return card_; }
    QPoint anchor() const { return anchor_; }
    double opacity() const;
    QSize sizeHint() const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
    void place();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPoint anchor_;
    AvatarCard* card_;
    QGraphicsOpacityEffect* fade_;
    std::unique_ptr<KitTween> tween_;
};
