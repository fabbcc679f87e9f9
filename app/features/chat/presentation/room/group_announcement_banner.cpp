#include "app/features/chat/presentation/room/group_announcement_banner.h"

#include "app/core/markdown/markdown_syntaxes.h"
#include "app/core/shell/app_palette_context.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/chat/logic/room/group_announcement_dismissals.h"
#include "app/l10n/app_localizations.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QToolButton>

namespace {

// The strip's megaphone outline, drawn so it shows without an emoji font.
class GroupAnnouncementMegaphone : public QWidget {
public:
    explicit GroupAnnouncementMegaphone(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppPaletteContext::palette(this).warning(), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath horn;
        horn.moveTo(2.5, 6);
        horn.lineTo(6, 6);
        horn.lineTo(12.5, 2.5);
        horn.lineTo(12.5, 12.5);
        horn.lineTo(6, 9.5);
        horn.lineTo(2.5, 9.5);
        horn.closeSubpath();
        p.drawPath(horn);
        p.drawLine(QPointF(5, 9.5), QPointF(6, 13.5));
    }
};

} // namespace

GroupAnnouncementBanner::GroupAnnouncementBanner(ProviderContainer& scope, QString chatId, std::function<void()> onTap,
                                                 std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId)), onTap_(std::move(onTap)), onDismiss_(std::move(onDismiss))
{
    setObjectName(QStringLiteral("group-announcement-banner"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(8);
    icon_ = new GroupAnnouncementMegaphone(this);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("group-announcement-text"));
    text_->setTextFormat(Qt::PlainText);
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text_->setGraphicsEffect(new QGraphicsOpacityEffect(text_));
    close_ = new QToolButton(this);
    close_->setText(QStringLiteral("✕"));
    close_->setAutoRaise(true);
    close_->setAccessibleName(appL10n().chatGroupAnnouncementDismiss());
    close_->setToolTip(appL10n().chatGroupAnnouncementDismiss());
    connect(close_, &QToolButton::clicked, this, [this] {
        if (onDismiss_) onDismiss_();
    });
    row->addWidget(icon_);
    row->addWidget(text_, 1);
    row->addWidget(close_);
    auto again = [this](const auto&) { rebuild(); };
    subs_.push_back(scope_.listen(groupAnnouncementsProvider(chatId_), again));
    subs_.push_back(scope_.listen(conversationDetailsProvider(chatId_), again));
    subs_.push_back(scope_.listen(groupAnnouncementDismissalsProvider, again));
    rebuild();
}

QStringList GroupAnnouncementBanner::lines() const
{
    QStringList out;
    const auto& value = scope_.read(groupAnnouncementsProvider(chatId_));
    if (const auto* list = value.valueOrNull())
        for (const GroupAnnouncement& a : *list) out << flattenMarkdownForPreview(a.content).simplified();
    return out;
}

QString GroupAnnouncementBanner::shownText() const { return isVisible() || !isHidden() ? text_->text() : QString(); }

void GroupAnnouncementBanner::rebuild()
{
    const QStringList shown = lines();
    const auto& details = scope_.read(conversationDetailsProvider(chatId_));
    const int64_t revision = details.valueOrNull() ? details.valueOrNull()->announcementRevision : 0;
    const int64_t dismissed = scope_.read(groupAnnouncementDismissalsProvider).value(chatId_, 0);
    const bool visible = groupAnnouncementBannerVisible(revision, dismissed, shown.size());
    setVisible(visible);
    if (!visible) {
        text_->clear();
        return;
    }
    if (shown.size() >= 2 && !timerStarted_) {
        timerStarted_ = true;
        rotation_ = Clock::current().schedule(kRotateMs, [this] { rotate(); });
    }
    text_->setText(shown.at(index_ % shown.size()));
}

void GroupAnnouncementBanner::rotate()
{
    const QStringList shown = lines();
    if (shown.size() < 2) return;
    index_ = (index_ + 1) % static_cast<int>(shown.size());
    rotation_ = Clock::current().schedule(kRotateMs, [this] { rotate(); });
    text_->setText(shown.at(index_));
    auto* fade = new QPropertyAnimation(text_->graphicsEffect(), "opacity", this);
    fade->setDuration(kSwitchMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void GroupAnnouncementBanner::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

void GroupAnnouncementBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppPaletteContext::palette(this).warningSoft());
}
