// The kit's own line icons: each drawing loads and paints, no two are the same picture, and
// the colour is the role's in the theme in force, also for a label that was set before the
// theme changed. The desktop's icon theme plays no part.
#include "app/core/widgets/shared/kit_icons.h"

#include "tests/app/core/widgets/kit_fixture.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QSet>
#include <QSvgRenderer>

namespace {

// The colour of the most opaque pixel and how many pixels carry ink.
struct Ink {
    QColor color;
    int pixels = 0;
};

Ink inkOf(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    int best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0) ++ink.pixels;
            if (c.alpha() > best) {
                best = c.alpha();
                ink.color = c;
            }
        }
    return ink;
}

Ink inkOf(const QIcon& icon, QIcon::Mode mode = QIcon::Normal)
{
    return inkOf(icon.pixmap(QSize(24, 24), 1.0, mode).toImage());
}

class KitIcons : public KitTest {
protected:
    void SetUp() override
    {
        // No icon theme at all, as on a fresh desktop.
        QIcon::setThemeName(QStringLiteral("halvorn-no-such-theme"));
        KitTest::SetUp();
        useTheme(AppTheme::light());
    }
    void TearDown() override
    {
        QIcon::setThemeName(themeName_);
        qApp->setStyleSheet(styleSheet_);
        QApplication::setPalette(palette_);
    }
    // What the root does when it applies a theme: the palette, then the style sheet.
    void useTheme(const AppTheme& theme)
    {
        window_.use(theme);
        QApplication::setPalette(theme.qtPalette());
        qApp->setStyleSheet(theme.styleSheet(1.0));
        QApplication::processEvents();
    }

private:
    const QString themeName_ = QIcon::themeName();
    const QString styleSheet_ = qApp->styleSheet();
    const QPalette palette_ = QApplication::palette();
};

TEST_F(KitIcons, EveryDrawingPaintsItsOwnPictureWithoutAnIconTheme)
{
    QSet<QByteArray> pictures;
    for (KitIcon icon : kitIconsAll()) {
        const QString path = kitIconPath(icon);
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(QSvgRenderer(path).isValid());
        const QIcon i = kitIcon(icon);
        EXPECT_FALSE(i.isNull());
        const QImage picture = i.pixmap(QSize(24, 24), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_GT(inkOf(picture).pixels, 20) << "a line icon leaves ink";
        EXPECT_LT(inkOf(picture).pixels, 24 * 24 / 2) << "line icons, not filled blocks";
        const QByteArray bytes(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
        EXPECT_FALSE(pictures.contains(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1))) << "drawn twice";
        pictures.insert(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
    }
    EXPECT_EQ(pictures.size(), kitIconsAll().size());
}

TEST_F(KitIcons, TheColourIsTheRolesInTheThemeInForceAndFadesWhenDisabled)
{
    const QIcon plain = kitIcon(KitIcon::folder);
    const QIcon danger = kitIcon(KitIcon::trash, KitRoles::danger);
    struct Case {
        const AppTheme* theme;
        const char* name;
    };
    for (const Case& c : {Case{&AppTheme::light(), "light"}, Case{&AppTheme::dark(), "dark"}}) {
        SCOPED_TRACE(c.name);
        useTheme(*c.theme);
        EXPECT_EQ(inkOf(plain).color.rgb(), KitRoles::menuIcon(c.theme->palette()).rgb());
        EXPECT_EQ(inkOf(danger).color.rgb(), KitRoles::danger(c.theme->palette()).rgb());
        EXPECT_LT(inkOf(plain, QIcon::Disabled).color.alpha(), inkOf(plain).color.alpha() / 2);
    }
    EXPECT_NE(KitRoles::menuIcon(AppTheme::light().palette()).rgb(), KitRoles::menuIcon(AppTheme::dark().palette()).rgb());
}

TEST_F(KitIcons, ALabelSetInTheLightIsRedrawnWhenTheThemeTurnsDark)
{
    auto* label = add(new QLabel);
    kitIconLabel(label, kitIcon(KitIcon::bell), 20);
    EXPECT_EQ(inkOf(label->pixmap().toImage()).color.rgb(), KitRoles::menuIcon(AppTheme::light().palette()).rgb());
    useTheme(AppTheme::dark());
    EXPECT_EQ(inkOf(label->pixmap().toImage()).color.rgb(), KitRoles::menuIcon(AppTheme::dark().palette()).rgb());
}

} // namespace
