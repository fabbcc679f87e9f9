#pragma once
// A group's announcements as a one-line strip under the chat room's header: rotating every
// 4 s when there are several, hidden once dismissed until the group's announcement revision
// rises. A tap opens the announcements; the close button dismisses.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif
#include "platform/time/clock.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QToolButton;

class GroupAnnouncementBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRotateMs = 4000;
    static constexpr int kSwitchMs = 400;

    GroupAnnouncementBanner(ProviderContainer& scope, QString chatId, std::function<void()> onTap,
                            std::function<void()> onDismiss, QWidget* parent = nullptr);

    // The line on show (empty while hidden) and the rotation index (tests).
    QString shownText() const;
    int index() const { return index_; }
    QToolButton* closeButton() const { return close_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void rotate();
    QStringList lines() const;

    ProviderContainer& scope_;
    QString chatId_;
    std::function<void()> onTap_;
    std::function<void()> onDismiss_;
    QWidget* icon_;
    QLabel* text_;
    QToolButton* close_;
    int index_ = 0;
    bool timerStarted_ = false;
    TimerHandle rotation_;
    std::vector<ProviderSubscription> subs_;
};
