/*
 * Draws the brand icon and the illustrations, and assembles them with coloured text lines into the
 * identity and education layouts. Colours are looked up from the window's palette while painting,
 * not stored, so a repaint is enough to pick up another palette. The text lines come from one
 * helper that pairs a font with a palette role, and the layouts take ownership of the widgets they
 * are given. The two concrete education widgets only supply an illustration, localized strings and
 * beats to the common block.
 */
#include "app/core/widgets/shared/education_block.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/brand_mark.h"
#include "app/core/widgets/shared/kit_glyphs.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

// Room kept on each side of the icon for its shadows. The size hint, the paint offset and the
// spacing in the identity block all count on it, so they have to change together.
constexpr int kBrandShadowMargin = 8;

QByteArray educationReadAsset(const QString& path)
{
    // A file that can't be opened yields an empty array, which the illustration below handles as
    // an invalid drawing.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The beat's 20 px glyph in the accent colour.
class EducationGlyphView : public QWidget {
public:
    explicit EducationGlyphView(EducationGlyph glyph, QWidget* parent = nullptr) : QWidget(parent), glyph_(glyph) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(KitRoles::accentTint(palette));
        p.drawRoundedRect(rect(), 10, 10);
        // From here on the coordinates are those of a 20 x 20 box: 8 + 20 + 8 fills the fixed 36
        // px.
        p.translate(8, 8); // a 20 px glyph inside an 8 px margin
        p.setPen(QPen(KitRoles::accent(palette), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        switch (glyph_) {
        case EducationGlyph::chatBubble:
            paintKitGlyph(p, KitGlyph::chatBubble, QRectF(0, 0, 20, 20), KitRoles::accent(palette));
            break;
        case EducationGlyph::trendingUp:
            p.drawPolyline(QPolygonF{{2, 15}, {8, 9}, {11, 12}, {18, 5}});
            p.drawPolyline(QPolygonF{{13, 5}, {18, 5}, {18, 10}});
            break;
        case EducationGlyph::code:
            p.drawPolyline(QPolygonF{{7, 5}, {2, 10}, {7, 15}});
            p.drawPolyline(QPolygonF{{13, 5}, {18, 10}, {13, 15}});
            break;
        case EducationGlyph::hub:
            p.drawEllipse(QPointF(10, 10), 3, 3);
            for (const QPointF& end : {QPointF(10, 2.5), QPointF(3, 15), QPointF(17, 15)}) {
                // Each spoke starts 40% of the way out so that it doesn't run through the hub
                // circle. For the top node the distance is 7.5, so the line starts 3 px from the
                // centre, exactly on the circle of radius 3.
                p.drawLine(QLineF(QPointF(10, 10), end).pointAt(0.4), end);
                p.drawEllipse(end, 1.6, 1.6);
            }
            break;
        case EducationGlyph::download:
            p.drawLine(QPointF(10, 2), QPointF(10, 13));
            p.drawPolyline(QPolygonF{{5, 9}, {10, 14}, {15, 9}});
            p.drawLine(QPointF(3, 18), QPointF(17, 18));
            break;
        }
    }

private:
    EducationGlyph glyph_;
};

EducationText* educationLine(const QString& text, const AppTextStyle& style, int weight, QColor (*role)(const AppPalette&),
                             Qt::Alignment align)
{
    // Created without a parent; the layout it is added to provides one.
    auto* label = new EducationText(text, role);
    label->setFont(kitFont(style, weight));
    label->setWordWrap(true);
    label->setAlignment(align);
    return label;
}

} // namespace

// ---- app icon

AppBrandIcon::AppBrandIcon(double size, QWidget* parent) : QWidget(parent), size_(size)
{
    setObjectName(QStringLiteral("appBrandIcon"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize AppBrandIcon::sizeHint() const
{
    // An icon of 76 asks for 76 + 2 * 8 = 92 px a side.
    const int side = qRound(size_) + 2 * kBrandShadowMargin;
    return {side, side};
}

QImage AppBrandIcon::render(double size, qreal dpr)
{
    // Everything up to the end of painting is in device pixels: size 76 at a ratio of 2 gives a
    // 152 px image with a corner radius of 152 * 0.225 = 34.2.
    const int px = qRound(size * dpr);
    QImage out(px, px, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QSvgRenderer svg(QStringLiteral(":/kit/app_icon.svg"));
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, px, px), px * kRadiusFactor, px * kRadiusFactor);
    p.setClipPath(clip);
    // If the drawing can't be loaded, the image stays fully transparent.
    if (svg.isValid()) svg.render(&p, QRectF(0, 0, px, px));
    p.end();
    // Set only after painting, because a painter opened on an image with a ratio scales its
    // coordinates by it, and the pixel sizes above would then be enlarged twice.
    out.setDevicePixelRatio(dpr);
    return out;
}

void AppBrandIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(kBrandShadowMargin, kBrandShadowMargin, size_, size_);
    const double radius = size_ * kRadiusFactor;
    // Three soft shadows, each spread over a few rings in place of a blur.
    struct Shadow {
        QRgb color;
        double dy, blur;
    } shadows[] = {{0x0A000000, 1, 3}, {0x0A000000, 4, 12}, {0x08000000, 8, 24}};
    p.setPen(Qt::NoPen);
    for (const Shadow& s : shadows) {
        const int rings = 4;
        // The rings go from the widest to the narrowest, each with a quarter of the shadow's
        // alpha. Near the icon all four overlap and add up to roughly the full alpha, while the
        // outer edge gets only one. A blur of 12 gives rings that grow by 6, 4.5, 3 and 1.5 px.
        for (int i = rings; i >= 1; --i) {
            const double grow = s.blur / 2.0 * i / rings;
            QColor c = QColor::fromRgba(s.color);
            c.setAlphaF(c.alphaF() / rings);
            p.setBrush(c);
            p.drawRoundedRect(box.translated(0, s.dy).adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
        }
    }
    // Rendered at the screen's pixel ratio and drawn into the logical box, so the icon stays sharp
    // on dense displays.
    p.drawImage(box, render(size_, devicePixelRatioF()));
}

AppIdentityBlock::AppIdentityBlock(QString subtitle, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appIdentityBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new AppBrandIcon(76), 0, Qt::AlignHCenter);
    // The icon widget already brings 8 px of shadow margin below the drawing, so 8 more make the
    // visible gap 16.
    column->addSpacing(16 - kBrandShadowMargin);
    auto* name = educationLine(QStringLiteral("Halvorn"), AppTextStyles::titleLarge(), 700, KitRoles::textPrimary, Qt::AlignHCenter);
    name->setObjectName(QStringLiteral("appIdentityName"));
    column->addWidget(name);
    column->addSpacing(4);
    auto* sub = educationLine(subtitle, AppTextStyles::bodySmall(), 400, KitRoles::textSecondary, Qt::AlignHCenter);
    sub->setObjectName(QStringLiteral("appIdentitySubtitle"));
    column->addWidget(sub);
}

// ---- illustrations

ThemedSvgIllustration::ThemedSvgIllustration(QString assetPath, double width, QWidget* parent)
    : QWidget(parent), svg_(educationReadAsset(assetPath)), width_(width)
{
    setObjectName(QStringLiteral("themedSvgIllustration"));
    // Clicks pass through to whatever lies behind the drawing.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSvgRenderer renderer(svg_);
    const QSizeF natural = renderer.isValid() ? renderer.viewBoxF().size() : QSizeF();
    // The height follows the view box: one of 400 x 300 gives 0.75, so a width of 208 becomes 156
    // high. For an invalid drawing or a zero width the ratio stays at 1 and the widget is square.
    if (natural.width() > 0) aspect_ = natural.height() / natural.width();
    // Must come after the ratio is known, since the size hint is computed from it.
    setFixedSize(sizeHint());
}

QSize ThemedSvgIllustration::sizeHint() const { return {qRound(width_), qRound(width_ * aspect_)}; }

QByteArray ThemedSvgIllustration::themedSvg(const QByteArray& svg, const AppPalette& palette)
{
    QByteArray text = svg;
    // The accent is written as #rrggbb, without its alpha. The drawing's own neutral placeholder
    // is left for the mapper in the next step.
    text.replace("currentColor", KitRoles::accent(palette).name(QColor::HexRgb).toLatin1());
    return NeutralIllustrationMapper(palette.color(PaletteRole::illustration)).map(text);
}

void ThemedSvgIllustration::paintEvent(QPaintEvent*)
{
    // The stored text stays unthemed and is themed afresh for each paint; keeping the themed
    // result instead would freeze the colours of the first palette.
    QSvgRenderer renderer(themedSvg(svg_, AppPaletteContext::palette(this)));
    if (!renderer.isValid()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(rect()));
}

ZandelGrowthIllustration::ZandelGrowthIllustration(double size, QWidget* parent)
    : ThemedSvgIllustration(QStringLiteral(":/kit/zandel_growth.svg"), size, parent)
{
}

LocalAgentsHeroIllustration::LocalAgentsHeroIllustration(double size, QWidget* parent)
    : ThemedSvgIllustration(QStringLiteral(":/kit/local_agents_hero.svg"), size, parent)
{
}

// ---- education

EducationText::EducationText(const QString& text, QColor (*role)(const AppPalette&), QWidget* parent) : QLabel(text, parent), role_(role) {}

void EducationText::paintEvent(QPaintEvent* event)
{
    const QColor wanted = role_(AppPaletteContext::palette(this));
    // The comparison matters: setting a palette schedules another repaint, so doing it
    // unconditionally from here would keep the label repainting endlessly. When the colour does
    // change, the base class below already paints with the new one.
    if (palette().color(QPalette::WindowText) != wanted) {
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, wanted);
        setPalette(pal);
    }
    QLabel::paintEvent(event);
}

EducationBeat::EducationBeat(EducationGlyph icon, QString title, QString body, QWidget* parent) : QWidget(parent), icon_(icon)
{
    setObjectName(QStringLiteral("educationBeat"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Aligned to the top so that the glyph stays beside the title when the body wraps over several
    // lines.
    row->addWidget(new EducationGlyphView(icon), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* titleLine = educationLine(title, AppTextStyles::bodyMedium(), 500, KitRoles::textPrimary, Qt::AlignLeft);
    titleLine->setObjectName(QStringLiteral("educationBeatTitle"));
    auto* bodyLine = educationLine(body, AppTextStyles::bodySmall(), 400, KitRoles::textSecondary, Qt::AlignLeft);
    bodyLine->setObjectName(QStringLiteral("educationBeatBody"));
    column->addWidget(titleLine);
    column->addWidget(bodyLine);
    // The stretch hands the text all the width the glyph leaves, which is where the wrapped lines
    // get their room.
    row->addLayout(column, 1);
}

EducationBlock::EducationBlock(QWidget* illustration, QString title, QString body, QList<Beat> beats, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("educationBlock"));
    // Vertically the block may shrink but doesn't grow past its size hint, so spare height in a
    // parent layout does not spread its contents apart.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The layout makes the block the illustration's parent, so the caller must not delete it.
    column->addWidget(illustration, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto* titleLine = educationLine(title, AppTextStyles::titleMedium(), 600, KitRoles::textPrimary, Qt::AlignHCenter);
    titleLine->setObjectName(QStringLiteral("educationTitle"));
    column->addWidget(titleLine);
    column->addSpacing(12);
    auto* bodyLine = educationLine(body, AppTextStyles::bodyMedium(), 400, KitRoles::textSecondary, Qt::AlignHCenter);
    bodyLine->setObjectName(QStringLiteral("educationBody"));
    column->addWidget(bodyLine);
    column->addSpacing(32);
    for (int i = 0; i < beats.size(); ++i) {
        // The gap belongs between beats only: with three beats there are 32 px above the first and
        // 20 px before each of the other two.
        if (i > 0) column->addSpacing(20);
        auto* beat = new EducationBeat(beats[i].icon, beats[i].title, beats[i].body);
        beats_.append(beat);
        column->addWidget(beat);
    }
}

ZandelEducation::ZandelEducation(QWidget* parent)
    : EducationBlock(new ZandelGrowthIllustration(208), appL10n().zandelEmptySlogan(), appL10n().zandelIntroDescription(),
                     {{EducationGlyph::chatBubble, appL10n().zandelEmptyBeatCreateTitle(), appL10n().zandelEmptyBeatCreateBody()},
                      {EducationGlyph::trendingUp, appL10n().zandelEmptyBeatGrowTitle(), appL10n().zandelEmptyBeatGrowBody()}},
                     parent)
{
}

LocalAgentsEducation::LocalAgentsEducation(QWidget* parent)
    : EducationBlock(new LocalAgentsHeroIllustration(208), appL10n().localAgentsEducationSlogan(), appL10n().localAgentsEducationIntro(),
                     {{EducationGlyph::code, appL10n().localAgentsEducationBeatServicesTitle(), appL10n().localAgentsEducationBeatServicesBody()},
                      {EducationGlyph::hub, appL10n().localAgentsEducationBeatApiTitle(), appL10n().localAgentsEducationBeatApiBody()},
                      {EducationGlyph::download, appL10n().localAgentsEducationBeatReachTitle(), appL10n().localAgentsEducationBeatReachBody()}},
                     parent)
{
}
