#pragma once
// A group's announcements as a one-line strip under the chat room's header: rotating every
// 4 s when there are several, hidden once dismissed until the group's announcement revision
// rises. A tap opens the announcements; the close button dismisses.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif
#include "app/core/widgets/shared/kit_motion.h"
#include "platform/time/clock.h"

#include <QWidget>

#include <functional>
#include <vector>

class QToolButton;

// The strip's line: a new announcement slides up from half its height below while fading in,
// and the old one fades out, over 400 ms.
class GroupAnnouncementLine : public QWidget {
    Q_OBJECT
public:
    explicit GroupAnnouncementLine(QWidget* parent = nullptr);
    void setText(const QString& text, bool animate);
    const QString& text() const { return text_; }
    // 0..1 of the switch; 1 at rest.
    double switchProgress() const { return switch_.value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString previous_;
    KitTween switch_;
};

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
    GroupAnnouncementLine* line() const { return text_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void rotate();
    // Shows one announcement (sliding in when animated), named for assistive technology too.
    void showLine(const QString& line, bool animated);
    QStringList lines() const;

    ProviderContainer& scope_;
    QString chatId_;
    std::function<void()> onTap_;
    std::function<void()> onDismiss_;
    QWidget* icon_;
    GroupAnnouncementLine* text_;
    QToolButton* close_;
    int index_ = 0;
    bool timerStarted_ = false;
    TimerHandle rotation_;
    std::vector<ProviderSubscription> subs_;
};
