/*
 * Shows a group's announcements one line at a time in a strip with a megaphone and a close button.
 * Provider changes lead to rebuild(), which decides whether the strip is visible and puts the
 * current line up without animation. With two or more lines it also starts a timer chain in which
 * rotate() moves the index on, schedules its own next run and slides the next line in. Both show
 * their line through showLine(), so the painted text and the accessible name change together. Taps
 * and dismissals leave through the two callbacks given to the constructor.
 */
#include "app/features/chat/presentation/room/group_announcement_banner.h"

#include "app/core/markdown/markdown_syntaxes.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/chat/logic/room/group_announcement_dismissals.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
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

GroupAnnouncementLine::GroupAnnouncementLine(QWidget* parent) : QWidget(parent), switch_([this] { update(); }, 1.0)
{
    setObjectName(QStringLiteral("group-announcement-text"));
    // The layout ignores the width hint, so the line takes whatever room is left and elides its
    // text instead of widening the strip.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Clicks on the text fall through to the banner, whose mouseReleaseEvent() handles the tap.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Once the fade is over the old line is dropped, so later repaints draw the current text
    // alone.
    switch_.setOnDone([this] {
        previous_.clear();
        update();
    });
}

QSize GroupAnnouncementLine::sizeHint() const
{
    return QSize(100, QFontMetrics(AppTextStyles::bodySmall().font()).height() + 2);
}

void GroupAnnouncementLine::setText(const QString& text, bool animate)
{
    // An unchanged text leaves a running slide alone. This matters because rebuild() sets the
    // current line again, unanimated, on provider changes that may not touch it.
    if (text == text_) return;
    previous_ = animate ? text_ : QString();
    text_ = text;
    if (animate) {
        switch_.set(0.0);
        switch_.animateTo(1.0, GroupAnnouncementBanner::kSwitchMs, KitCurve::easeOutCubic);
    } else {
        switch_.set(1.0);
    }
    update();
}

void GroupAnnouncementLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(AppTextStyles::bodySmall().font());
    p.setPen(AppPaletteContext::palette(this).textPrimary());
    const double t = switch_.value();
    const QFontMetrics fm(p.font());
    auto draw = [&](const QString& line, double opacity, double dy) {
        if (line.isEmpty() || opacity <= 0) return;
        p.setOpacity(opacity);
        const QRectF box = QRectF(rect()).translated(0, dy);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(line, Qt::ElideRight, width()));
    };
    // The old line fades out where it stood; the new one rises from half its height below.
    draw(previous_, 1.0 - t, 0);
    draw(text_, t, (1.0 - t) * height() / 2.0);
}

GroupAnnouncementBanner::GroupAnnouncementBanner(ProviderContainer& scope, QString chatId, std::function<void()> onTap,
                                                 std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId)), onTap_(std::move(onTap)), onDismiss_(std::move(onDismiss))
{
    setObjectName(QStringLiteral("group-announcement-banner"));
    setCursor(Qt::PointingHandCursor);
    makeAccessibleControl(this, {.name = appL10n().chatGroupAnnouncementTitle(), .press = [this] {
                                     if (onTap_) onTap_();
                                 }});
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(8);
    icon_ = new GroupAnnouncementMegaphone(this);
    text_ = new GroupAnnouncementLine(this);
    close_ = new QToolButton(this);
    close_->setText(QStringLiteral("✕"));
    close_->setAutoRaise(true);
    close_->setAccessibleName(appL10n().chatGroupAnnouncementDismiss());
    close_->setToolTip(appL10n().chatGroupAnnouncementDismiss());
    // The click does not hide the strip itself. It goes away when
    // groupAnnouncementBannerVisibleProvider turns false and rebuild() runs.
    connect(close_, &QToolButton::clicked, this, [this] {
        if (onDismiss_) onDismiss_();
    });
    row->addWidget(icon_);
    row->addWidget(text_, 1);
    row->addWidget(close_);
    // Generic over the value type, so one callback serves the three providers. The value passed in
    // is ignored because rebuild() reads the state afresh.
    auto again = [this](const auto&) { rebuild(); };
    subs_.push_back(scope_.listen(groupAnnouncementsProvider(chatId_), again));
    subs_.push_back(scope_.listen(conversationDetailsProvider(chatId_), again));
    subs_.push_back(scope_.listen(groupAnnouncementBannerVisibleProvider(chatId_), again));
    rebuild();
}

// Gives one plain line per announcement: markdown is flattened, then simplified() turns line
// breaks and runs of spaces into single spaces. While the provider has no value the list is empty,
// which hides the strip.
QStringList GroupAnnouncementBanner::lines() const
{
    QStringList out;
    const auto& value = scope_.read(groupAnnouncementsProvider(chatId_));
    if (const auto* list = value.valueOrNull())
        for (const GroupAnnouncement& a : *list) out << flattenMarkdownForPreview(a.content).simplified();
    return out;
}

// isHidden() is false for a banner that merely sits in a parent not yet shown, so its text is
// still reported there.
QString GroupAnnouncementBanner::shownText() const { return isVisible() || !isHidden() ? text_->text() : QString(); }

void GroupAnnouncementBanner::rebuild()
{
    const QStringList shown = lines();
    const bool visible = !shown.isEmpty() && scope_.read(groupAnnouncementBannerVisibleProvider(chatId_));
    setVisible(visible);
    if (!visible) {
        text_->setText(QString(), false);
        return;
    }
    // The flag keeps repeated rebuilds from starting a second chain beside the one rotate()
    // carries on, which would make the lines change too often.
    if (shown.size() >= 2 && !timerStarted_) {
        timerStarted_ = true;
        rotation_ = Clock::current().schedule(kRotateMs, [this] { rotate(); });
    }
    showLine(shown.at(index_ % shown.size()), false);
}

void GroupAnnouncementBanner::showLine(const QString& line, bool animated)
{
    text_->setText(line, animated);
    setAccessibleName(appL10n().chatGroupAnnouncementTitle() + QStringLiteral(": ") + text_->text());
}

void GroupAnnouncementBanner::rotate()
{
    const QStringList shown = lines();
    if (shown.size() < 2) return;
    index_ = (index_ + 1) % static_cast<int>(shown.size());
    rotation_ = Clock::current().schedule(kRotateMs, [this] { rotate(); });
    showLine(shown.at(index_), true);
}

// A release outside the strip does not count, so a press can be called off by dragging away.
void GroupAnnouncementBanner::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

void GroupAnnouncementBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppPaletteContext::palette(this).warningSoft());
}
