/*
 * Supplies the building blocks of the archive pages: the swap of a page's content, a progress
 * block, a finished header, a file chip and tinted callouts. The widgets make their text through
 * one label helper and their icons through one painted mark, so fonts and colour roles are applied
 * in the same way throughout. Painted colours are looked up from the palette on each paint rather
 * than stored. Optional lines are either not created or hidden when their text is empty, and the
 * getters return an empty string for them.
 */
#include "app/features/chat_archive/presentation/archive_notices.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/kit_progress_bar.h"
#include "app/l10n/app_localizations.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

QLabel* archiveLabel(const QString& text, const AppTextStyle& style, KitRole role, QWidget* parent, int weight = 0)
{
    auto* label = new QLabel(text, parent);
    // Chat archives and file names can hold characters that look like markup; plain text shows
    // them literally instead of letting QLabel detect rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(kitFont(style, weight));
    kitTint(label, role);
    return label;
}

// A small drawn mark: the zip file, the alert circle or the check in a filled circle.
class ArchiveMark : public QWidget {
public:
    enum class Kind { zipFile, alert, doneCheck };
    ArchiveMark(Kind kind, KitRole role, int size, QWidget* parent) : QWidget(parent), kind_(kind), role_(role)
    {
        setFixedSize(size, size);
    }

protected:
    // All shapes are fractions of the inner box's width, so one drawing serves each size. A 28
    // pixel mark has a box 25 wide, and its page is 17.5 wide with a corner cut of 5.5.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The role is resolved here, not in the constructor, so a repaint after a palette change
        // uses the new colour.
        const QColor colour = role_(AppPaletteContext::palette(this));
        // The inset leaves room for the outline, half of which falls outside the shape's path.
        const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        const double w = box.width();
        switch (kind_) {
        case Kind::zipFile: {
            // The pen grows with the mark but has a floor: a box 25 wide gives about 1.8, while
            // one under 21 wide stays at 1.5.
            QPen pen(colour, std::max(1.5, w / 14));
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            QPainterPath page;
            const QRectF sheet(box.left() + w * 0.15, box.top(), w * 0.7, box.height());
            page.moveTo(sheet.topLeft());
            page.lineTo(sheet.right() - w * 0.22, sheet.top());
            page.lineTo(sheet.right(), sheet.top() + w * 0.22);
            page.lineTo(sheet.bottomRight());
            page.lineTo(sheet.bottomLeft());
            page.closeSubpath();
            p.drawPath(page);
            // The zipper's teeth down the middle.
            const double x = sheet.center().x();
            for (int i = 0; i < 4; ++i) {
                const double y = sheet.top() + w * (0.12 + 0.14 * i);
                // Even teeth point left of the centre line and odd ones right, at 0.12, 0.26, 0.40
                // and 0.54 of the width below the top edge. The pull drawn after the loop starts
                // at 0.66, clear of the last tooth.
                p.drawLine(QPointF(x - w * 0.06 * ((i % 2) ? -1 : 1), y), QPointF(x, y));
            }
            p.drawRect(QRectF(x - w * 0.08, sheet.top() + w * 0.66, w * 0.16, w * 0.14));
            break;
        }
        case Kind::alert: {
            p.setPen(QPen(colour, std::max(1.5, w / 12)));
            p.drawEllipse(box);
            const QPointF c = box.center();
            // The stem runs from a quarter of the way down to just under the centre, and the dot
            // sits a quarter up from the bottom.
            p.drawLine(QPointF(c.x(), box.top() + w * 0.25), QPointF(c.x(), c.y() + w * 0.06));
            p.setBrush(colour);
            p.drawEllipse(QPointF(c.x(), box.bottom() - w * 0.25), w * 0.04, w * 0.04);
            break;
        }
        case Kind::doneCheck: {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(box);
            // The tick lies on the filled circle, so it takes the palette's onAccent colour
            // instead of the mark's own role.
            QPen pen(AppPaletteContext::palette(this).onAccent(), std::max(2.0, w / 10));
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            // drawPath also fills open paths, so the circle's brush is removed before the tick is
            // stroked.
            p.setBrush(Qt::NoBrush);
            QPainterPath tick;
            tick.moveTo(box.left() + w * 0.28, box.top() + w * 0.52);
            tick.lineTo(box.left() + w * 0.44, box.top() + w * 0.67);
            tick.lineTo(box.left() + w * 0.73, box.top() + w * 0.36);
            p.drawPath(tick);
            break;
        }
        }
    }

private:
    Kind kind_;
    KitRole role_;
};

// A one pixel pen is centred on its path, so the half pixel inset keeps the whole border inside
// the widget. At a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
void paintRoundedBox(QWidget* w, const QColor& fill, const QColor& stroke)
{
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(stroke, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace

// Replaces the page's content and updates the caller's pointer through the reference. It returns
// the padded body, which takes the spare height; a footer is added to the content's own layout so
// that it sits below. The page must already have a layout, and the caller shows the new content.
QVBoxLayout* replaceArchivePageContent(QWidget* page, QWidget*& content)
{
    if (content) {
        // Deletion is deferred because the call can come from a button inside the old content, as
        // when a tap runs pick() and that rebuilds. Hiding it takes it off the screen and out of
        // the layout's space at once.
        content->hide();
        content->deleteLater();
    }
    content = new QWidget(page);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 12, 16, 12);
    body->setSpacing(12);
    column->addLayout(body, 1);
    page->layout()->addWidget(content);
    return body;
}

// The layout makes inner a child of the box. The box itself has no parent, so the caller must
// place it somewhere that takes ownership.
QWidget* archivePadded(QWidget* inner)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(inner);
    return box;
}

// Plain digits without grouping in any locale: 1200 of 5000 reads "1200 / 5000".
QString archiveCountsText(int64_t done, int64_t total)
{
    return QString::number(done) + QStringLiteral(" / ") + QString::number(total);
}

ArchiveProgressBlock::ArchiveProgressBlock(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // No fraction is known before the first setTask, so the bar starts without one.
    bar_ = new KitProgressBar(std::nullopt, this);
    bar_->setFixedHeight(6);
    column->addWidget(bar_);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    title_ = archiveLabel({}, AppTextStyles::bodyMedium(), KitRoles::textPrimary, this, QFont::DemiBold);
    // Ignored makes the layout disregard the text's natural width, so a long title cannot widen
    // the page or push the counts out.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    counts_ = archiveLabel({}, AppTextStyles::bodySmall(), KitRoles::textSecondary, this);
    line->addWidget(title_, 1);
    line->addWidget(counts_, 0, Qt::AlignRight);
    column->addLayout(line);
    subtitle_ = archiveLabel({}, AppTextStyles::bodySmall(), KitRoles::textSecondary, this);
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitle_->hide();
    column->addWidget(subtitle_);
}

// Can be called for every progress change, since it only writes into existing widgets. An empty
// subtitle hides its label, so the column leaves no gap for it.
void ArchiveProgressBlock::setTask(std::optional<double> progress, const QString& title, const QString& counts, const QString& subtitle)
{
    bar_->setFraction(progress);
    // One line each, cut with an ellipsis at the offered width.
    title_->setText(title);
    // The label may be narrower than its text, and the tooltip still gives the title in full.
    title_->setToolTip(title);
    counts_->setText(counts);
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

QString ArchiveProgressBlock::title() const { return title_->text(); }
QString ArchiveProgressBlock::counts() const { return counts_->text(); }
QString ArchiveProgressBlock::subtitle() const { return subtitle_->isHidden() ? QString() : subtitle_->text(); }

ArchiveDoneHeader::ArchiveDoneHeader(const QString& title, const QString& summary, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);
    column->addWidget(new ArchiveMark(ArchiveMark::Kind::doneCheck, KitRoles::successForeground, 48, this), 0, Qt::AlignHCenter);
    title_ = archiveLabel(title, AppTextStyles::titleMedium(), KitRoles::textPrimary, this, QFont::DemiBold);
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    // Without a summary no label is made and summary_ stays null, which the getter checks for.
    if (!summary.isEmpty()) {
        summary_ = archiveLabel(summary, AppTextStyles::bodySmall(), KitRoles::textSecondary, this);
        summary_->setAlignment(Qt::AlignHCenter);
        column->addWidget(summary_);
    }
}

QString ArchiveDoneHeader::title() const { return title_->text(); }
QString ArchiveDoneHeader::summary() const { return summary_ ? summary_->text() : QString(); }

ArchiveFileChip::ArchiveFileChip(const QString& path, const QString& secondLine, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(new ArchiveMark(ArchiveMark::Kind::zipFile, KitRoles::textSecondary, 28, this), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // Only the last part of the path is shown: "/home/me/chats.zip" becomes "chats.zip".
    name_ = archiveLabel(QFileInfo(path).fileName(), AppTextStyles::bodyMedium(), KitRoles::textPrimary, this);
    name_->setWordWrap(true);
    // Caps the wrapped name at two lines plus 2 pixels, so a line spacing of 18 allows 38. A
    // longer name is cut off there instead of stretching the chip.
    name_->setMaximumHeight(QFontMetrics(name_->font()).lineSpacing() * 2 + 2);
    column->addWidget(name_);
    if (!secondLine.isEmpty()) {
        second_ = archiveLabel(secondLine, AppTextStyles::bodySmall(), KitRoles::textSecondary, this);
        column->addWidget(second_);
    }
    row->addLayout(column, 1);
}

QString ArchiveFileChip::name() const { return name_->text(); }
QString ArchiveFileChip::secondLine() const { return second_ ? second_->text() : QString(); }

void ArchiveFileChip::paintEvent(QPaintEvent*)
{
    const AppPalette& pal = AppPaletteContext::palette(this);
    paintRoundedBox(this, pal.surfaceMuted(), pal.border());
}

// The tone is turned into colours twice, here for the icon and title and in paintEvent for the
// box. Any tone but danger gets the warning colours, so a new tone needs a case in both places.
ArchiveCallout::ArchiveCallout(Tone tone, const QString& title, const QString& body, QWidget* parent) : QWidget(parent), tone_(tone)
{
    const KitRole role = tone == Tone::danger ? KitRoles::danger : KitRoles::warning;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(new ArchiveMark(ArchiveMark::Kind::alert, role, 20, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = archiveLabel(title, AppTextStyles::bodyMedium(), role, this, QFont::DemiBold);
    title_->setWordWrap(true);
    body_ = archiveLabel(body, AppTextStyles::bodySmall(), KitRoles::textSecondary, this);
    body_->setWordWrap(true);
    column->addWidget(title_);
    column->addWidget(body_);
    row->addLayout(column, 1);
}

QString ArchiveCallout::title() const { return title_->text(); }
QString ArchiveCallout::body() const { return body_->text(); }

void ArchiveCallout::paintEvent(QPaintEvent*)
{
    const AppPalette& pal = AppPaletteContext::palette(this);
    const bool danger = tone_ == Tone::danger;
    paintRoundedBox(this, danger ? pal.dangerSoft() : pal.warningSoft(), kitFaded(danger ? pal.danger() : pal.warning(), 0.4));
}

// A cautionary callout with fixed wording, where the count goes into the title only.
ArchiveMediaExpiredNotice::ArchiveMediaExpiredNotice(int count, QWidget* parent)
    : ArchiveCallout(Tone::caution, appL10n().archiveMediaExpiredTitle(count), appL10n().archiveMediaExpiredBody(), parent)
{
}
