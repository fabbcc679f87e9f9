// The app button: kinds, sizes, disabled and loading, cross-fade, width rules, focus border.
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/kit_look.h"
#include "tests/app/core/widgets/kit_fixture.h"

using Kind = AppButtonKind;
using Size = AppButtonSize;

namespace {

const Kind kKinds[] = {Kind::primary, Kind::secondary, Kind::danger, Kind::ghost,
                       Kind::neutral, Kind::tonal, Kind::ghostNeutral, Kind::dangerTinted};

class AppButtonTest : public KitTest {};

TEST_F(AppButtonTest, EveryKindInEverySizeHasItsHeightAndNamedForm)
{
    const std::pair<Size, int> sizes[] = {{Size::large, 52}, {Size::medium, 44}, {Size::small, 36}};
    for (Kind kind : kKinds) {
        for (auto [size, height] : sizes) {
            auto* b = add(new AppButton("Go", [] {}, {.kind = kind, .size = size}));
            EXPECT_EQ(b->height(), height) << kitEnumName(kind).toStdString() << " " << kitEnumName(size).toStdString();
            // Each button goes before the next is added, so the 24 combinations of kind and size
            // do not crowd one page.
            delete b;
        }
    }
    EXPECT_EQ(kitEnumName(Kind::ghostNeutral), "AppButtonKind.ghostNeutral");
    EXPECT_EQ(kitEnumName(Size::medium), "AppButtonSize.medium");
}

TEST_F(AppButtonTest, NoActionAndLoadingIgnoreTaps)
{
    // One counter serves all the buttons here, so each expected value is the running total: 1
    // after the first three clicks, 2 once loading ends, 3 after the caller enables `live` again,
    // 4 when `none` gets an action.
    int taps = 0;
    auto* live = add(AppButton::primary("Go", [&] { ++taps; }, {.size = Size::medium}));
    auto* none = add(AppButton::primary("Go", nullptr, {.size = Size::medium}));
    auto* loading = add(AppButton::primary("Go", [&] { ++taps; }, {.size = Size::medium, .loading = true}));
    for (AppButton* b : {live, none, loading}) QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(none->disabledLook());
    EXPECT_TRUE(loading->disabledLook());
    // The key joins the kind's name with two flags. Both are true here because a loading button
    // also has the disabled look.
    EXPECT_EQ(loading->stateKey(), "AppButtonKind.primary_true_true");
    // The spinner keeps the kind's foreground colour; a disabled primary keeps its text colour.
    const AppPalette& p = AppPaletteContext::palette(loading);
    EXPECT_EQ(loading->look().foreground, p.onAccent());
    EXPECT_EQ(none->look().background, kitFaded(p.accent(), 0.5));

    // So do the outlined and text kinds, whose disabled text is faded.
    for (Kind kind : {Kind::secondary, Kind::neutral, Kind::ghost, Kind::ghostNeutral}) {
        // Three buttons of one kind separate the two reasons for not reacting: `busy` has an
        // action but is loading and keeps the full text colour, while `off` has no action and
        // fades.
        auto* enabled = add(new AppButton("Go", [] {}, {.kind = kind, .size = Size::medium}));
        auto* busy = add(new AppButton("Go", [] {}, {.kind = kind, .size = Size::medium, .loading = true}));
        auto* off = add(new AppButton("Go", nullptr, {.kind = kind, .size = Size::medium}));
        EXPECT_EQ(busy->look().foreground, enabled->look().foreground) << kitEnumName(kind).toStdString();
        EXPECT_NE(off->look().foreground, enabled->look().foreground) << kitEnumName(kind).toStdString() << ": disabled text fades";
    }

    // The action given at construction survives loading, so ending it is enough to make the button
    // react again.
    loading->setLoading(false);
    QTest::mouseClick(loading, Qt::LeftButton);
    EXPECT_EQ(taps, 2);

    // Disabled by its caller: the same pale look, and back.
    live->setEnabled(false);
    EXPECT_TRUE(live->disabledLook());
    EXPECT_EQ(live->look().background, kitFaded(p.accent(), 0.5));
    live->setEnabled(true);
    EXPECT_FALSE(live->disabledLook());
    QTest::mouseClick(live, Qt::LeftButton);
    EXPECT_EQ(taps, 3);
    // Its own state still decides once it changes: an action given later turns it on.
    none->setEnabled(false);
    // The last change wins: setOnTap comes after setEnabled(false) and overrides it, so no
    // setEnabled(true) is needed before the click.
    none->setOnTap([&] { ++taps; });
    EXPECT_FALSE(none->disabledLook());
    QTest::mouseClick(none, Qt::LeftButton);
    EXPECT_EQ(taps, 4);
}

// Time moves only through clock_ here. Two steps of 80 ms land inside and then past the 150 ms
// fade: 80 is a little over half way, 160 is beyond the end. Just bounds are checked at the
// middle, which leaves the exact easing open.
TEST_F(AppButtonTest, StateChangesCrossFadeIn150Ms)
{
    auto* b = add(AppButton::primary("Go", [] {}, {.size = Size::medium}));
    EXPECT_EQ(b->fadeProgress(), 1.0);
    const int width = b->width();
    b->setLoading(true);
    EXPECT_LT(b->fadeProgress(), 0.01);
    clock_.advance(80);
    EXPECT_GT(b->fadeProgress(), 0.5);
    EXPECT_LT(b->fadeProgress(), 1.0);
    clock_.advance(80);
    EXPECT_EQ(b->fadeProgress(), 1.0);
    QApplication::processEvents();
    EXPECT_EQ(b->width(), width) << "loading keeps the size rules";
    // A change that leaves the key alone (a new action) does not fade.
    b->setLoading(false);
    // Ending the loading starts a fade of its own. 200 ms let it run out, so a progress of 1.0
    // after setOnTap shows that the new action started none.
    clock_.advance(200);
    b->setOnTap([] {});
    EXPECT_EQ(b->fadeProgress(), 1.0);
}

TEST_F(AppButtonTest, FullWidthOnlyWhenLargeByDefaultAndNeverForTextOnlyKinds)
{
    struct Case {
        Kind kind;
        Size size;
        std::optional<bool> fullWidth;
        bool stretches;
    };
    // With no explicit fullWidth the size decides: large stretches, medium does not. An explicit
    // value overrides that in both directions, as the primary large and neutral medium rows show.
    // The ghost kinds stay narrow even when they are large and asked to stretch.
    const Case cases[] = {
        {Kind::primary, Size::large, std::nullopt, true},   {Kind::primary, Size::large, false, false},
        {Kind::primary, Size::medium, std::nullopt, false}, {Kind::neutral, Size::medium, true, true},
        {Kind::ghost, Size::large, true, false},            {Kind::ghostNeutral, Size::large, std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto* b = add(new AppButton("Go", [] {}, {.kind = c.kind, .size = c.size, .fullWidth = c.fullWidth}));
        EXPECT_EQ(b->stretches(), c.stretches) << kitEnumName(c.kind).toStdString();
        // 600 separates the two outcomes: a stretched button takes more than that from the page,
        // while one sized to the short label stays below it.
        EXPECT_EQ(b->width() > 600, c.stretches) << kitEnumName(c.kind).toStdString();
        delete b;
    }
}

TEST_F(AppButtonTest, OutlinedBordersFollowFocusAndDisabling)
{
    auto* neutral = add(AppButton::neutral("Cancel", [] {}));
    auto* secondary = add(AppButton::secondary("More", [] {}));
    const AppPalette& p = AppPaletteContext::palette(neutral);
    EXPECT_EQ(neutral->look().borderWidth, 1);
    EXPECT_EQ(neutral->look().border, p.border());
    neutral->setFocus();
    EXPECT_EQ(neutral->look().borderWidth, 2);
    // The secondary kind has the accent border without being focused; the neutral one starts with
    // the plain border and thickens from 1 to 2 on focus.
    EXPECT_EQ(secondary->look().border, p.accent());

    // Taking the action away disables the button. Text and border then fade by different amounts,
    // 0.4 and 0.3, and the border goes back to the plain colour as its base.
    neutral->setOnTap(nullptr);
    EXPECT_EQ(neutral->look().foreground, kitFaded(p.textPrimary(), 0.4));
    EXPECT_EQ(neutral->look().border, kitFaded(p.border(), 0.3));
}

TEST_F(AppButtonTest, OverlayIsTheForegroundOnLightFillsAndWhiteOnDarkOnes)
{
    auto* tonal = add(AppButton::tonal("Tonal", [] {}));
    auto* danger = add(AppButton::danger("Delete", [] {}));
    // Only one widget can hold the keyboard focus, so the tonal overlay is read before the danger
    // button takes the focus over.
    tonal->setFocus();
    const AppPalette& p = AppPaletteContext::palette(tonal);
    EXPECT_EQ(tonal->look().overlay, kitFaded(p.textSecondary(), 0.10));
    danger->setFocus();
    EXPECT_EQ(danger->look().overlay, QColor::fromRgba(KitLook::kWhiteFocusOverlay));
}

TEST_F(AppButtonTest, GhostLabelWidthFitsTheWidestLabelPlusPadding)
{
    // Measured with the font the label is expected to use, so the result holds on machines with
    // other fonts. Which label is wider is not assumed either. The width is rounded up before the
    // fixed 44 is added, so a fraction of a pixel cannot cut the text.
    const QFontMetricsF fm(kitFont(AppTextStyles::bodyMedium(), 500));
    const double widest = std::max(fm.horizontalAdvance("Ok"), fm.horizontalAdvance("A longer label"));
    EXPECT_EQ(AppButton::measureGhostLabelWidth(page_, {"Ok", "A longer label"}), static_cast<int>(std::ceil(widest)) + 44);
}

} // namespace
