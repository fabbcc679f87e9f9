/*
 * Builds a scrolling help page about end-to-end encryption and opens it as a modal. The view
 * stacks a painted diagram, an introduction, a list of what is and is not protected, a sample
 * bubble and a footnote in one centred column of limited width. Label texts are read once during
 * construction, while the painted parts look up the palette at each repaint. The outer widget
 * supplies the background and starting size, and the view holds the content.
 */
#include "app/features/privacy/presentation/e2ee_help_view.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/encrypted_sample_bubble.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kDeviceBadge = 56;
constexpr int kLinkLock = 32;
constexpr int kSectionGap = 24;

// Plain text is forced so that a translation containing angle brackets is shown as written instead
// of being read as markup. The label belongs to parent.
QLabel* helpLabel(const QString& text, const AppTextStyle& style, KitRole role, QWidget* parent, int weight = 0)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(kitFont(style, weight));
    label->setWordWrap(true);
    kitTint(label, role);
    return label;
}

// Two device badges with captions, joined by a line with a padlock in a circle.
class E2eeFlowDiagram : public QWidget {
public:
    explicit E2eeFlowDiagram(QWidget* parent) : QWidget(parent)
    {
        // Set before the height is worked out, and used again in paintEvent, so the room reserved
        // fits the captions drawn.
        setFont(kitFont(AppTextStyles::bodySmall()));
        // Badge, gap, one caption line and a bottom margin: a font height of 16 gives 56 + 8 + 16
        // + 8 = 88.
        setFixedHeight(kDeviceBadge + 8 + QFontMetrics(font()).height() + 8);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& pal = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppLocalizations& l10n = appL10n();
        // Each badge is centred in a node 110 wide at either end. At a width of 400 the centres
        // lie at x 55 and 345, and the link fills the space between.
        const double nodeWidth = 110;
        const QRectF left(0, 0, nodeWidth, height());
        const QRectF right(width() - nodeWidth, 0, nodeWidth, height());
        // The badges start at the top edge, so their middle is at y 28; the link and the padlock
        // share that height.
        const double cy = kDeviceBadge / 2.0;
        // The link first, so the badges and the lock sit over it.
        p.setPen(QPen(pal.encryptedBorderIncoming(), 2, Qt::DashLine));
        // Runs from badge edge to badge edge: at a width of 400, from x 83 to 317.
        p.drawLine(QPointF(left.center().x() + kDeviceBadge / 2.0, cy), QPointF(right.center().x() - kDeviceBadge / 2.0, cy));
        for (const auto& [node, caption] : {std::pair{left, l10n.e2eeHelpDeviceYou()}, std::pair{right, l10n.e2eeHelpDevicePeer()}}) {
            const QRectF badge(node.center().x() - kDeviceBadge / 2.0, 0, kDeviceBadge, kDeviceBadge);
            p.setPen(Qt::NoPen);
            // The pen and brush are set anew on each pass, because drawing the phone and caption
            // of the first node changes both.
            p.setBrush(pal.encryptedBubbleOutgoing());
            p.drawEllipse(badge);
            // A phone: a rounded slab with a small speaker line.
            const QRectF phone(badge.center().x() - 9, badge.center().y() - 14, 18, 28);
            p.setPen(QPen(pal.encryptedAccent(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(phone, 4, 4);
            p.drawLine(QPointF(phone.center().x() - 3, phone.bottom() - 4), QPointF(phone.center().x() + 3, phone.bottom() - 4));
            p.setPen(pal.textSecondary());
            p.setFont(font());
            // The caption starts 8 below the badge and has the remaining height, which is the font
            // height plus the bottom margin.
            p.drawText(QRectF(node.left(), kDeviceBadge + 8, node.width(), height() - kDeviceBadge - 8), Qt::AlignHCenter | Qt::AlignTop, caption);
        }
        const QRectF lock(width() / 2.0 - kLinkLock / 2.0, cy - kLinkLock / 2.0, kLinkLock, kLinkLock);
        p.setPen(QPen(pal.encryptedBorderOutgoing(), 1));
        // Filled with the surface colour to cover the dashed link, which would otherwise run
        // through the padlock.
        p.setBrush(pal.surface());
        p.drawEllipse(lock);
        // An inset of 8 on each side leaves a 16 square for the padlock inside the 32 circle.
        paintKitPadlock(p, lock.adjusted(8, 8, -8, -8), pal.encryptedAccent());
    }
};

} // namespace

// The list order is the order of the rows on the page, and the flag picks between tick and cross.
// The texts are looked up on each call.
QList<E2eeProtectItem> e2eeProtectItems()
{
    const AppLocalizations& l10n = appL10n();
    return {{true, l10n.e2eeHelpProtectText()},
            {true, l10n.e2eeHelpProtectTransit()},
            {false, l10n.e2eeHelpUnprotectedMetadata()},
            {false, l10n.e2eeHelpUnprotectedGroupMedia()}};
}

// As tall as one line of the text beside it, so the centred mark lines up with the first line even
// when the text wraps.
E2eeProtectMark::E2eeProtectMark(bool isProtected, int lineHeight, QWidget* parent) : QWidget(parent), protected_(isProtected)
{
    setFixedSize(18, lineHeight);
}

void E2eeProtectMark::paintEvent(QPaintEvent*)
{
    const AppPalette& pal = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(protected_ ? pal.success() : pal.danger(), 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // A 12 square centred in the line's box.
    const QRectF b(width() / 2.0 - 6, height() / 2.0 - 6, 12, 12);
    if (protected_) {
        QPainterPath tick;
        // In an 18 by 20 widget the square spans x 3 to 15 and y 4 to 16, so the tick goes from
        // (3, 10.5) down to (7.5, 15) and up to (15, 5.5).
        tick.moveTo(b.left(), b.top() + 6.5);
        tick.lineTo(b.left() + 4.5, b.bottom() - 1);
        tick.lineTo(b.right(), b.top() + 1.5);
        p.drawPath(tick);
    } else {
        // The ends are drawn in by 1 because the round caps of the 2 wide pen reach 1 further. In
        // an 18 by 20 widget this stroke runs from (4, 5) to (14, 15).
        p.drawLine(b.topLeft() + QPointF(1, 1), b.bottomRight() - QPointF(1, 1));
        p.drawLine(b.topRight() + QPointF(-1, 1), b.bottomLeft() + QPointF(1, -1));
    }
}

E2eeHelpView::E2eeHelpView(QWidget* parent) : QWidget(parent)
{
    const AppLocalizations& l10n = appL10n();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Long texts wrap to the width at hand, so the page moves up and down and not sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget(scroll);
    holder->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(20, 24, 20, 24);
    column_ = new QWidget(holder);
    column_->setMaximumWidth(kE2eeHelpMaxWidth);
    centre->addStretch(1);
    // The stretch of 100 against 1 on either side gives the column nearly all the width until it
    // reaches its maximum; from there the two sides share the rest equally and keep it centred.
    centre->addWidget(column_, 100);
    centre->addStretch(1);
    auto* v = new QVBoxLayout(column_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(new E2eeFlowDiagram(column_));
    v->addSpacing(kSectionGap);

    // Appends at the current end of the column, so the calls below have to stay in page order.
    const auto sectionTitle = [&](const QString& text) {
        v->addWidget(helpLabel(text, AppTextStyles::bodyLarge(), KitRoles::textPrimary, column_, QFont::Bold));
    };
    sectionTitle(l10n.e2eeHelpIntroTitle());
    // Made by hand because helpLabel forces plain text, and this paragraph needs its middle part
    // in bold.
    auto* intro = new QLabel(column_);
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    intro->setFont(kitFont(AppTextStyles::bodyMedium()));
    kitTint(intro, KitRoles::textSecondary);
    // Each piece is escaped separately, so an ampersand or angle bracket in a translation shows as
    // itself and the bold tags added here are the sole markup.
    intro->setText(l10n.e2eeHelpIntroLead().toHtmlEscaped() + QStringLiteral("<b>") + l10n.e2eeHelpIntroCore().toHtmlEscaped() +
                   QStringLiteral("</b>") + l10n.e2eeHelpIntroTail().toHtmlEscaped());
    v->addWidget(intro);
    v->addSpacing(kSectionGap);

    sectionTitle(l10n.e2eeHelpScopeTitle());
    const QFont rowFont = kitFont(AppTextStyles::bodyMedium());
    // Taken from the same style as the row texts; a different font here would set the marks off
    // from their first lines.
    const int line = QFontMetrics(rowFont).lineSpacing();
    for (const E2eeProtectItem& item : e2eeProtectItems()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* mark = new E2eeProtectMark(item.isProtected, line, column_);
        auto* text = helpLabel(item.text, AppTextStyles::bodyMedium(), KitRoles::textSecondary, column_);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Both are aligned to the top, otherwise the mark would drop to the middle of a text that
        // wraps.
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(text, 1, Qt::AlignTop);
        v->addLayout(row);
        // marks_ and markTexts_ grow together, so the same index in both belongs to one row.
        marks_.append(mark);
        markTexts_.append(text);
    }
    v->addSpacing(kSectionGap);

    sectionTitle(l10n.e2eeHelpConfirmTitle());
    v->addWidget(helpLabel(l10n.e2eeHelpConfirm(), AppTextStyles::bodyMedium(), KitRoles::textSecondary, column_));
    sample_ = new EncryptedSampleBubble(column_);
    // Left alignment lets the bubble keep its own width instead of being stretched across the
    // column.
    v->addWidget(sample_, 0, Qt::AlignLeft);
    v->addSpacing(kSectionGap);
    auto* print = helpLabel(l10n.e2eeHelpFootnote(), AppTextStyles::labelSmall(), KitRoles::textTertiary, column_);
    print->setAlignment(Qt::AlignHCenter);
    v->addWidget(print);
    // Takes up spare height at the bottom when the page is taller than its content, so the
    // sections are not spread apart.
    v->addStretch(1);
    scroll->setWidget(holder);
    outer->addWidget(scroll);
}

E2eeHelpDesktop::E2eeHelpDesktop(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("e2ee-help"));
    // A starting size and not a limit; the layout lets the view follow when the widget is resized.
    resize(520, 620);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new E2eeHelpView(this);
    layout->addWidget(view_);
}

void E2eeHelpDesktop::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A plain QWidget subclass paints no background of its own here, so the palette colour is
    // filled in, read anew at each paint.
    p.fillRect(rect(), AppPaletteContext::palette(this).background());
}

// The page is created without a parent and handed straight to the modal, with context telling
// where it is opened from.
void openE2eeHelp(QWidget* context)
{
    openAsModal(context, new E2eeHelpDesktop, {.title = appL10n().e2eeHelpModalTitle()});
}
